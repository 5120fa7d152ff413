"""The user guide as a browser shows it: Debian's chromium, headless, renders packaging/Guide.html
at a desktop and at a phone width. Nothing may stick out of the page or out of its own box, and
every text our programs show a user must be in the rendered page, so that a user finds what the
window or corvana-check said. The claims about ports, the driver and signatures are checked
against the sources they describe."""
from __future__ import annotations

import html.parser
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess

import pytest
from harness.expected import DRIVER_REFUSED, NOTHING_TO_DO
from harness.places import CORPUS as SHARED_CORPUS, HOST_CHECK, ROOT

from packaging import identity

GUIDE = ROOT / "packaging" / "Guide.html"
WIDTHS = {"desktop": 1280, "phone": 375}
# Tall enough for the whole page at a phone width: the screenshot shows all of it.
SCREEN_HEIGHT = 20000

# Appended to a copy of the guide (which itself runs no script): reports, once the page is laid
# out, the viewport, every box that reaches past the viewport or whose content is wider than it,
# and the text as rendered. The page runs in a frame of the width under test (chromium's own
# window is never narrower than 500 pixels) and posts its findings to the page around it.
MEASURE = """<script>
(() => {
  const width = document.documentElement.clientWidth;
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    ' "' + (e.textContent || '').trim().slice(0, 40) + '"';
  const outside = [], wider = [];
  for (const e of document.body.querySelectorAll('*')) {
    const box = e.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (box.left < -0.5 || box.right > width + 0.5)
      outside.push(name(e) + ' at ' + box.left + '..' + box.right);
    if (e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1)
      wider.push(name(e) + ' ' + e.scrollWidth + ' > ' + e.clientWidth);
  }
  const page = document.documentElement;
  parent.postMessage(JSON.stringify({viewport: window.innerWidth, width, pageWidth: page.scrollWidth,
                     pageHeight: page.scrollHeight, outside, wider, text: document.body.innerText}), '*');
})();
</script>
"""
# A page that shows another in a frame of the given size, and keeps what the frame posts.
FRAME = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin:0; background:#fff">
<iframe src="{page}" style="border:0; display:block; width:{width}px; height:{height}px"></iframe>
<pre id="measured"></pre>
<script>addEventListener('message', (e) => {{ document.getElementById('measured').textContent = e.data; }});</script>
</body></html>
"""
# chromium's narrowest window
WINDOW_MIN_WIDTH = 500


def chromium_binary() -> str:
    found = shutil.which("chromium")
    if not found:
        if os.environ.get("CI") == "true":
            pytest.fail("chromium is not installed (tools/setup.sh installs it)")
        pytest.skip("chromium is not installed (tools/setup.sh installs it)")
    return found


def chromium(profile: pathlib.Path, width: int, height: int, *args: str) -> subprocess.CompletedProcess:
    """Headless chromium with an empty profile, no network of its own and the window size given."""
    profile.mkdir(parents=True, exist_ok=True)
    command = [
        chromium_binary(),
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        f"--user-data-dir={profile}",
        f"--window-size={width},{height}",
        *args,
    ]
    return subprocess.run(command, capture_output=True, text=True, timeout=120, check=False)


def framed(folder: pathlib.Path, name: str, page: pathlib.Path, width: int, height: int) -> pathlib.Path:
    frame = folder / f"frame-{name}.html"
    frame.write_text(FRAME.format(page=page.as_uri(), width=width, height=height), encoding="utf-8")
    return frame


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    """Per width: the measurement of the laid-out page and a screenshot of the whole page."""
    folder = tmp_path_factory.mktemp("guide")
    source = GUIDE.read_text(encoding="utf-8")
    assert source.count("</body>") == 1
    measured_copy = folder / "measured.html"
    measured_copy.write_text(source.replace("</body>", MEASURE + "</body>"), encoding="utf-8")
    pages = {}
    for name, width in WIDTHS.items():
        window = max(width, WINDOW_MIN_WIDTH)
        frame = framed(folder, f"measure-{name}", measured_copy, width, 900)
        done = chromium(
            folder / f"profile-{name}", window, 1000, "--virtual-time-budget=10000", "--dump-dom", frame.as_uri()
        )
        found = re.search(r'<pre id="measured">(.+?)</pre>', done.stdout, re.S)
        assert found, f"chromium gave no measurement at {width} px: {done.stderr[-2000:]}"
        measurement = json.loads(html.unescape(found.group(1)))
        height = min(SCREEN_HEIGHT, measurement["pageHeight"])
        shot = folder / f"guide-{name}.png"
        chromium(
            folder / f"profile-{name}-shot",
            window,
            height,
            f"--screenshot={shot}",
            framed(folder, f"shot-{name}", GUIDE, width, height).as_uri(),
        )
        pages[name] = (measurement, shot)
    # Kept in the build tree for a person to look at.
    keep = pathlib.Path(os.environ.get("CORVANA_BUILD_DIR", ROOT / "build")) / "guide"
    keep.mkdir(parents=True, exist_ok=True)
    for _, shot in pages.values():
        if shot.is_file():
            shutil.copy(shot, keep / shot.name)
    return pages


def png_size(path: pathlib.Path) -> tuple[int, int]:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", data[16:24])


def flat(text: str) -> str:
    return " ".join(text.split())


# ---- layout ------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", WIDTHS)
def test_guide_fits_the_screen(rendered, name):
    measurement, shot = rendered[name]
    assert measurement["viewport"] == WIDTHS[name], "chromium laid the page out at the width asked for"
    assert (
        measurement["pageWidth"] <= measurement["width"]
    ), f"the page is {measurement['pageWidth']} px wide on a {measurement['width']} px screen"
    assert measurement["outside"] == [], f"boxes past the screen's edge: {measurement['outside'][:5]}"
    assert measurement["wider"] == [], f"boxes whose content is cut or spills out: {measurement['wider'][:5]}"
    assert measurement["pageHeight"] <= SCREEN_HEIGHT, "the screenshot holds the whole page"
    assert png_size(shot) == (
        max(WIDTHS[name], WINDOW_MIN_WIDTH),
        measurement["pageHeight"],
    ), "a screenshot of the whole page"


def test_phone_width_wraps_instead_of_shrinking(rendered):
    """A page too wide for a phone is shrunk or scrolls sideways; this one only grows longer."""
    desktop, phone = rendered["desktop"][0], rendered["phone"][0]
    assert phone["pageHeight"] > desktop["pageHeight"]
    assert flat(phone["text"]) == flat(desktop["text"]), "the same text at both widths"


# ---- what the programs show ----------------------------------------------------------------------


def verdict_texts() -> list[str]:
    """The verdicts as the sources define them, for the window and corvana-check alike."""
    header = (ROOT / "chipset" / "VerdictTexts.h").read_text(encoding="utf-8")
    texts = re.findall(r'kVerdict\w+\[\]\s*=\s*L"((?:[^"\\]|\\.)*)"', header)
    assert len(texts) == 3, f"three verdicts in VerdictTexts.h, found {texts}"
    return texts


# corvana-check's line for each port and state on a six-port model: ports 1 and 2 are unaffected and
# run at 6 Gb/s there, ports 3 to 6 are affected and run at 3 Gb/s.
PORT_LINES = [
    f"Port {port} ({'unaffected, 6 Gb/s' if port <= 2 else 'affected, 3 Gb/s'}): {state}"
    for port in range(1, 7)
    for state in ("device present", "no device")
]
MESSAGES = [
    DRIVER_REFUSED,
    f"corvana-check: {DRIVER_REFUSED}",
    NOTHING_TO_DO,
    "Could not check:",
    "Run as administrator",
    identity.SERVICE_NAME,
]


@pytest.mark.parametrize("shown", verdict_texts() + PORT_LINES + MESSAGES)
def test_guide_names_what_the_programs_show(rendered, shown):
    assert shown in flat(rendered["desktop"][0]["text"]), f"the rendered guide does not say {shown!r}"


# The drive lines corvana-check prints on Linux (cli/drives/DriveReport.cpp), which the guide's
# "Is my drive already affected?" quotes: each must be in the source and in the rendered guide.
DRIVE_TEXTS = [
    "Signs of the defect: ",
    "Back up this drive now, then move it ",
    "to port 1 or 2 or to an add-in SATA controller",
    "interface CRC errors: ",
    "kernel speed-downs: ",
    "the drive sleeps and was not woken",
    " interface CRC errors",
    "the link runs at ",
    ", slower than port and drive can run",
    "the kernel slowed the link down ",
]


@pytest.mark.parametrize("text", DRIVE_TEXTS)
def test_guide_quotes_the_drive_lines_as_the_program_prints_them(rendered, text):
    sources = "".join(
        (ROOT / "cli" / "drives" / name).read_text(encoding="utf-8") for name in ("DriveReport.cpp", "DriveSurvey.cpp")
    )
    assert f'"{text}' in sources or f'{text}"' in sources, f"the program does not print {text!r}"
    assert text.strip() in flat(rendered["desktop"][0]["text"]), f"the rendered guide does not say {text!r}"


# ---- claims checked against the sources ----------------------------------------------------------


class Tables(html.parser.HTMLParser):
    """The guide's tables as rows of cell texts, and whether it has anything a plain browser
    would have to run or fetch."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables, self.active, self._cell = [], [], None
        self.links, self.anchors = [], set()

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "iframe", "object", "embed", "link", "img"):
            self.active.append(tag)
        self.active += [f"{tag} {name}" for name, _ in attrs if name.startswith("on") or name == "src"]
        attributes = dict(attrs)
        if "id" in attributes:
            self.anchors.add(attributes["id"])
        if tag == "a" and "href" in attributes:
            self.links.append(attributes["href"])
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self._cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self.tables[-1][-1].append(flat("".join(self._cell)))
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


@pytest.fixture(scope="module")
def tables() -> Tables:
    reader = Tables()
    reader.feed(GUIDE.read_text(encoding="utf-8"))
    return reader


def table_with(tables: Tables, heading: str) -> list[list[str]]:
    found = [t for t in tables.tables if t and heading in t[0]]
    assert len(found) == 1, f"one table headed {heading!r}"
    return found[0][1:]


def test_guide_needs_no_script_and_nothing_from_outside(tables):
    assert tables.active == [], f"the guide needs more than plain HTML: {tables.active}"
    outside = [link for link in tables.links if not link.startswith("#")]
    assert outside == [], f"the guide links outside itself: {outside}"
    broken = [link for link in tables.links if link[1:] not in tables.anchors]
    assert broken == [], f"the guide's links lead nowhere: {broken}"


def test_our_ports_are_the_chipsets_counted_from_zero(tables):
    rows = table_with(tables, "Usual board labels")
    assert [row[0] for row in rows] == [f"Port {port}" for port in range(1, 7)]
    for port, (_, chipset, speed, labels) in enumerate(rows, start=1):
        assert chipset == f"port {port - 1}", f"Corvana's port {port} is the chipset's port {port - 1}"
        fast = port <= 2  # the chipset's ports 0 and 1 run at 6 Gb/s
        assert speed.startswith("6 Gb/s" if fast else "3 Gb/s"), f"port {port}: {speed}"
        first_label = f"SATA3_{port - 1}" if fast else f"SATA2_{port - 1}"
        assert labels.split(",")[0] == first_label, f"port {port} is labelled {first_label} on most boards"


def test_model_table_matches_the_pci_ids_list(tables):
    """The LPC controller's device ids against Debian's list of PCI names, where it is installed."""
    pci_ids = pathlib.Path("/usr/share/misc/pci.ids")
    if not pci_ids.is_file():
        pytest.skip("no /usr/share/misc/pci.ids (Debian's pci.ids)")
    intel = pci_ids.read_text(encoding="utf-8", errors="replace").split("\n8086  Intel Corporation\n", 1)[1]
    intel = re.split(r"\n(?=[0-9a-f]{4}  )", intel, maxsplit=1)[0]  # up to the next vendor
    names = dict(re.findall(r"^\t(1c[0-9a-f]{2})  (.*)$", intel, re.M))
    rows = table_with(tables, "DEV_")
    pairs = [(ids, model) for row in rows for ids, model in zip(row[0::2], row[1::2])]
    assert len(pairs) >= 14
    for ids, models in pairs:
        for device, model in zip(ids.split(", "), models.split(", ")):
            model = model.split(" ")[0]
            assert model in names.get(device.lower(), ""), f"{device} is {names.get(device.lower())!r}, not {model}"


CHECK = HOST_CHECK
CORPUS = SHARED_CORPUS / "pci"


def ports_as_checked(lpc_device: int) -> list[dict]:
    """corvana-check's JSON ports of a real H61 dump whose LPC controller is given `lpc_device` and the
    affected revision 04."""
    if not CORPUS.is_dir():
        pytest.skip(f"no corpus at {CORPUS}")
    lines = (CORPUS / "h61-desktop-a.txt").read_text().splitlines()
    row = next(i for i, line in enumerate(lines) if line.startswith("00:1f.0 ")) + 1
    cells = lines[row].split()
    cells[3:5], cells[9] = [f"{lpc_device & 0xFF:02x}", f"{lpc_device >> 8:02x}"], "04"
    lines[row] = " ".join(cells)
    run = subprocess.run([CHECK, "--json", "--lspci", "-"], input="\n".join(lines).encode(), capture_output=True)
    return json.loads(run.stdout)["ports"]


def port_numbers(text: str) -> set[int]:
    """ "1 to 6" -> {1, ..., 6}; "1, 2, 5, 6 (...)" and "ports 1 and 2 (...)" -> their numbers; "none" -> {}."""
    text = text.split("(")[0]
    if "to" in text:
        first, last = (int(n) for n in re.findall(r"\d", text))
        return set(range(first, last + 1))
    return {int(n) for n in re.findall(r"\d", text)}


@pytest.mark.parametrize("model, lpc_device", [("H61", 0x1C5C), ("B65", 0x1C50), ("Z68", 0x1C44)])
def test_models_with_fewer_ports_agree_with_corvana_check(tables, model, lpc_device):
    """The guide's ports of a model, its fast ones and its unaffected ones, against corvana-check's."""
    row = next(row for row in table_with(tables, "Unaffected") if model in row[0])
    ports = ports_as_checked(lpc_device)
    assert port_numbers(row[1]) == {p["port"] for p in ports if p["inModel"]}
    assert port_numbers(row[2]) == {p["port"] for p in ports if p["speedGbps"] == 6}
    assert port_numbers(row[3]) == {p["port"] for p in ports if not p["affected"]} == {1, 2}


def test_driver_reach_is_told_as_the_driver_checks_it(rendered):
    """What the driver serves: any function of bus 0 and the dwords up to its last offset."""
    header = (ROOT / "driver" / "VornakIoctl.h").read_text(encoding="utf-8")
    address_limit = int(re.search(r"VORNAK_PCI_ADDRESS_LIMIT\s+(0x[0-9A-Fa-f]+)", header).group(1), 16)
    last_offset = int(re.search(r"VORNAK_PCI_LAST_DWORD_OFFSET\s+(0x[0-9A-Fa-f]+)", header).group(1), 16)
    assert address_limit == 0xFF, "every device and function of bus 0"
    text = flat(rendered["desktop"][0]["text"])
    assert f"first {last_offset + 4} bytes" in text
    assert "bus 0" in text and "only administrators" in text
    assert "only the registers" not in text, "the driver is not limited to the check's registers"


def test_signature_rules_name_each_windows(tables):
    rows = {row[0]: row[1] for row in table_with(tables, "Loads")}
    rule = {windows.split(" (")[0].split(",")[0]: loads for windows, loads in rows.items()}
    assert "unsigned" in rule["32-bit Windows"]
    assert "cross-signed" in rule["64-bit Windows 7 and 8.1"]
    newest = [loads for windows, loads in rows.items() if "1607" in windows and "Secure Boot" in windows]
    assert newest == ["only drivers signed by Microsoft"]


def test_readme_tells_which_windows_needs_microsofts_signature():
    readme = flat((ROOT / "README.md").read_text(encoding="utf-8"))
    assert "64-bit Windows loads only kernel drivers signed by Microsoft" not in readme
    claim = re.search(r"Which Windows loads the driver depends on its signature: (.*?) So what a release", readme)
    assert claim, "the README's release section says which Windows loads which driver"
    assert "cross-signed" in claim.group(1) and "1607" in claim.group(1) and "Secure Boot" in claim.group(1)
