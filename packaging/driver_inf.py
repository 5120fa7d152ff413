"""The setup information file that installs the Vornak driver of one architecture as the
kernel-driver service the scanner's loader uses: not Plug and Play, demand start, the driver file
copied to the system's drivers folder. It goes with the driver into the cabinet a publisher
submits for signing; Windows and Microsoft's signing service read it, nothing of ours does.
"""
from __future__ import annotations

import re

from . import identity

# The cabinet's folder for a driver of each machine, and the INF's section decoration for it.
FOLDERS = {"i386": "x86", "amd64": "amd64"}
DECORATIONS = {"x86": "NTx86", "amd64": "NTamd64"}
# The loader's service name, which is also its display name.
SERVICE = identity.SERVICE_NAME

_TEMPLATE = """\
; Vornak: the kernel I/O driver of Corvana ({arch}). A service driver, not Plug and Play.
[Version]
Signature   = "$WINDOWS NT$"
Class       = System
ClassGuid   = {{4d36e97d-e325-11ce-bfc1-08002be10318}}
Provider    = %Provider%
DriverVer   = {driver_date},{version}.0
CatalogFile = Vornak.cat
PnpLockdown = 1

[SourceDisksNames]
1 = %DiskName%

[SourceDisksFiles]
{driver} = 1

[DestinationDirs]
DefaultDestDir = 12

[DefaultInstall.{decoration}]
CopyFiles = Vornak.Files

[DefaultInstall.{decoration}.Services]
AddService = {service},,Vornak.Service

[DefaultUninstall.{decoration}]
DelFiles = Vornak.Files
LegacyUninstall = 1

[DefaultUninstall.{decoration}.Services]
DelService = {service},0x200

[Vornak.Files]
{driver}

[Vornak.Service]
DisplayName   = %ServiceDisplayName%
ServiceType   = 1 ; kernel driver
StartType     = 3 ; demand start
ErrorControl  = 1 ; normal
ServiceBinary = %12%\\{driver}

[Strings]
Provider           = "Corvana"
DiskName           = "Corvana driver files"
ServiceDisplayName = "{service}"
"""


def inf_text(arch: str, driver: str, version: str, date: str) -> str:
    """The INF that installs the file driver for arch ("x86" or "amd64"), release version x.y.z
    and driver date YYYY-MM-DD, with the CRLF line ends Windows expects."""
    if arch not in DECORATIONS:
        raise ValueError(f"unknown architecture '{arch}'")
    if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version):
        raise ValueError(f"malformed version '{version}'")
    parts = re.fullmatch(r"([0-9]{4})-([0-9]{2})-([0-9]{2})", date)
    if not parts:
        raise ValueError(f"malformed date '{date}'")
    year, month, day = parts.groups()
    text = _TEMPLATE.format(
        arch=arch,
        driver_date=f"{month}/{day}/{year}",
        version=version,
        driver=driver,
        decoration=DECORATIONS[arch],
        service=SERVICE,
    )
    return text.replace("\n", "\r\n")
