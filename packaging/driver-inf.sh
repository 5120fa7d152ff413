#!/usr/bin/env bash
# Prints the setup information file that installs the Vornak driver of one architecture as the
# kernel-driver service the scanner's loader uses: not Plug and Play, demand start, the driver
# file copied to the system's drivers folder. It goes with the driver into the cabinet a
# publisher submits for signing; Windows and Microsoft's signing service read it, nothing of ours
# does.
#   driver-inf.sh x86|amd64 VERSION DATE     (DATE as YYYY-MM-DD; CRLF line ends)
set -euo pipefail

arch=${1:-} version=${2:-} date=${3:-}
case $arch in
  x86) driver=Vornak.sys decoration=NTx86 ;;
  amd64) driver=Vornak_X64.sys decoration=NTamd64 ;;
  *) echo "usage: driver-inf.sh x86|amd64 VERSION YYYY-MM-DD" >&2; exit 64 ;;
esac
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "driver-inf.sh: malformed version '$version'" >&2; exit 64; }
[[ $date =~ ^([0-9]{4})-([0-9]{2})-([0-9]{2})$ ]] || { echo "driver-inf.sh: malformed date '$date'" >&2; exit 64; }
driver_date="${BASH_REMATCH[2]}/${BASH_REMATCH[3]}/${BASH_REMATCH[1]}"
# The loader's service name (driver/VornakIoctl.h), which is also its display name.
service=Vornak_1_0_9

sed 's/$/\r/' <<EOF_INF
; Vornak: the kernel I/O driver of Corvana ($arch). A service driver, not Plug and Play.
[Version]
Signature   = "\$WINDOWS NT\$"
Class       = System
ClassGuid   = {4d36e97d-e325-11ce-bfc1-08002be10318}
Provider    = %Provider%
DriverVer   = $driver_date,$version.0
CatalogFile = Vornak.cat
PnpLockdown = 1

[SourceDisksNames]
1 = %DiskName%

[SourceDisksFiles]
$driver = 1

[DestinationDirs]
DefaultDestDir = 12

[DefaultInstall.$decoration]
CopyFiles = Vornak.Files

[DefaultInstall.$decoration.Services]
AddService = $service,,Vornak.Service

[DefaultUninstall.$decoration]
DelFiles = Vornak.Files
LegacyUninstall = 1

[DefaultUninstall.$decoration.Services]
DelService = $service,0x200

[Vornak.Files]
$driver

[Vornak.Service]
DisplayName   = %ServiceDisplayName%
ServiceType   = 1 ; kernel driver
StartType     = 3 ; demand start
ErrorControl  = 1 ; normal
ServiceBinary = %12%\\$driver

[Strings]
Provider           = "Corvana"
DiskName           = "Corvana driver files"
ServiceDisplayName = "$service"
EOF_INF
