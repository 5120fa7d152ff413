/*
 * Turns the arguments of corvana-check into a CheckOptions value, and builds the help text that
 * describes them. Parsing is one pass from left to right that stops at the first error; rules
 * about pairs of options wait until the pass is over, so the order of the arguments doesn't matter
 * to them. The platform decides which options are accepted and which paragraphs the help shows, so
 * a change to one function usually needs the same change in the other.
 */
#include "CheckOptions.h"

// The result holds either options or an error text, not both. Flags such as --json may be repeated
// without harm, and --help doesn't end the pass: "--help --bogus" is still an unknown argument.
ParsedOptions ParseCheckOptions(const std::vector<std::string>& args, Platform platform) {
  CheckOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--prometheus") {
      options.prometheus = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      // The two Windows refusals must stand before the general branches for the same options,
      // which would otherwise accept them there.
      options.version = true;
    } else if (arg == "--sysfs" && platform == Platform::Windows) {
      return {std::nullopt, "--sysfs reads the PCI files of Linux; on Windows give --lspci FILE or no source"};
    } else if (arg == "--smartctl-json" && platform == Platform::Windows) {
      return {std::nullopt, "--smartctl-json reads smartctl's outputs saved on Linux; on Windows give no such option"};
    } else if (arg == "--smartctl-json") {
      // An empty value is refused below, so a non-empty smartctlJson proves that the option was
      // given before.
      if (!options.smartctlJson.empty()) return {std::nullopt, "give --smartctl-json only once"};
      // The size test comes first, so that args[i + 1] is not read past the end when the option is
      // the last argument.
      if (i + 1 == args.size() || args[i + 1].empty()) return {std::nullopt, arg + " needs a value"};
      options.smartctlJson = args[++i];
    } else if (arg == "--sysfs" || arg == "--lspci") {
      // Both options share one source field, so this also refuses the same option given twice.
      if (options.source != SourceKind::Default) return {std::nullopt, "give only one of --sysfs and --lspci"};
      if (i + 1 == args.size() || args[i + 1].empty()) return {std::nullopt, arg + " needs a value"};
      options.source = arg == "--sysfs" ? SourceKind::Sysfs : SourceKind::Lspci;
      // Stepping i over the value keeps the loop from reading it as an option. The value is taken
      // as it stands, which lets "-" through for standard input.
      options.path = args[++i];
    } else {
      return {std::nullopt, "unknown argument: " + arg};
    }
  }
  if (options.json && options.prometheus) return {std::nullopt, "give only one of --json and --prometheus"};
  if (!options.smartctlJson.empty() && options.source == SourceKind::Lspci)
    return {std::nullopt, "--smartctl-json goes with --sysfs or this machine: an lspci dump names no drives"};
  // An empty error goes with valid options.
  return {options, {}};
}

// The text is joined from shared and per-platform pieces in reading order; each piece ends its own
// lines, so pieces can be added without separators.
std::string CheckUsage(Platform platform) {
  const bool windows = platform == Platform::Windows;
  std::string usage = windows ? "Usage: corvana-check [--lspci FILE] [--json | --prometheus]\n"
                              : "Usage: corvana-check [--sysfs ROOT | --lspci FILE] [--smartctl-json DIR]\n"
                                "                    [--json | --prometheus]\n";
  usage +=
      "Checks whether this PC has an early Intel 6 Series chipset and whether its SATA ports\n"
      "are used as they should be.\n";
  usage += windows ? "It reads the chipset's registers through our Vornak driver: like the scanner, it installs\n"
                     "and starts the driver's service when the driver is not running, and leaves it running\n"
                     "(uninstalling Corvana removes it). It never changes the scanner's autostart value.\n"
                     "\n"
                   : "It only reads the chipset's registers and prints; it changes nothing.\n"
                     "It names the drive on each port from the kernel's libata files and smartctl\n"
                     "(smartctl --json -x -n standby, which never wakes a sleeping drive).\n"
                     "\n";
  usage += windows ? "  (no source)    this machine, through the Vornak driver beside corvana-check.exe, loaded as\n"
                     "                 the scanner loads it (needs administrator rights: run it from a command\n"
                     "                 prompt opened with \"Run as administrator\")\n"
                   : "  (no source)    this machine: the kernel's PCI files under /sys/bus/pci/devices\n"
                     "                 (needs root: sudo)\n"
                     "  --sysfs ROOT   read another tree laid out like /sys/bus/pci/devices, or a saved copy\n"
                     "                 of the whole /sys (with its links), which also names the drives\n"
                     "  --smartctl-json DIR\n"
                     "                 read the drives' saved smartctl --json -x outputs, DIR/NAME.json for\n"
                     "                 /dev/NAME, instead of running smartctl\n";
  usage +=
      "  --lspci FILE   read the output of lspci -xxx or -xxxx (\"-\" for standard input)\n"
      "  --json         print one JSON object (\"version\": 1) instead of the report\n"
      "  --prometheus   print metrics in Prometheus's text format, for the node exporter's\n"
      "                 textfile collector; a value that is not known has no sample\n"
      "  --version      print the program's version (\"corvana-check VERSION\")\n"
      "  --help         print this help\n"
      "\n"
      "Exit codes:\n"
      "  0   nothing to do: not an affected chipset, or the cabling is OK\n"
      "  1   a warning verdict: devices on the SATA 2.0 ports, or no device at all\n";
  // Only the reasons for code 2 differ by platform.
  usage += windows ? "  2   could not check: no administrator rights, the driver could not be loaded, missing\n"
                     "      functions\n"
                   : "  2   could not check: no access (root), missing functions\n";
  usage += "  64  usage or input error\n";
  return usage;
}
