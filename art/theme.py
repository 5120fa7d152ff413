"""Colours and the window's layout, shared by every picture so that they fit together."""

# Pure red marks the parts of Main.bmp that are cut out of the window; nothing else may use it.
KEY_RED = (255, 0, 0)

# Window frame and header.
OUTLINE = (12, 26, 42)
HEADER_TOP = (30, 56, 86)
HEADER_BOTTOM = (16, 34, 56)
HEADER_RULE = (0, 150, 160)
TITLE = (250, 251, 252)
SUBTITLE = (160, 190, 210)

# Body, cards and text. The body matches the default button-face colour, which also fills
# the animation's canvas, so the warning picture sits on the body without a visible box.
BODY = (240, 240, 240)
CARD = (251, 252, 253)
CARD_BORDER = (208, 214, 220)
INK = (38, 46, 56)
INK_SOFT = (104, 114, 124)
INK_FAINT = (150, 158, 166)

# The two port families: turquoise for SATA 3.0 (6 Gb/s), red for SATA 2.0 (3 Gb/s).
TURQUOISE_DARK = (0, 118, 124)
TURQUOISE_DARK_STRIPE = (0, 142, 148)
TURQUOISE_LIGHT = (38, 188, 192)
TURQUOISE_LIGHT_STRIPE = (80, 208, 210)
TURQUOISE_EDGE = (0, 84, 90)
RED_DARK = (150, 28, 36)
RED_DARK_STRIPE = (176, 44, 52)
RED_LIGHT = (222, 72, 76)
RED_LIGHT_STRIPE = (236, 104, 106)
RED_EDGE = (110, 16, 24)
ACCENT_TURQUOISE = (0, 150, 160)
ACCENT_RED = (200, 40, 48)
CHECK_GREEN = (46, 160, 80)

# Empty socket on the port card.
SOCKET_RIM = (146, 154, 163)
SOCKET_FACE = (226, 230, 234)
SOCKET_HOLE = (82, 90, 100)

# Layout in client pixels (x, y, width, height).
WINDOW = (450, 500)
SHAPE_HEIGHT = 496  # rows below are cut away: the client area may be a little shorter
CORNER_RADIUS = 12
HEADER_HEIGHT = 70
CLOSE_BUTTON = (405, 23, 21, 22)
VERDICT = (101, 94, 310, 70)
PORTS = {1: (274, 277), 2: (274, 241), 3: (183, 277), 4: (183, 241), 5: (93, 277), 6: (93, 241)}
PORT_SIZE = (80, 28)
ANIMATION = (258, 334, 180, 156)
