"""What a user reads from our programs, written here from the rules, not taken from the product:
the tests hold the programs' texts against these."""

# The scanner's verdict line.
OK = "SATA configuration is OK."
MOVE = "Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
NOT_RECOMMENDED = "Any use of Intel PCH SATA 2.0 ports is not recommended."
# The message of a program that cannot have its driver (the scanner's box, corvana-check's error).
DRIVER_REFUSED = "Driver can't Load !"
# corvana-check's last line on a machine that needs no check.
NOTHING_TO_DO = "Nothing to do: not an affected chipset."
