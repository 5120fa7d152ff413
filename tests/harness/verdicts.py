"""The scanner's verdict texts, as a user reads them."""
OK = "SATA configuration is OK."
MOVE = "Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
NOT_RECOMMENDED = "Any use of Intel PCH SATA 2.0 ports is not recommended."
