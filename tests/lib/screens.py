"""What the drivers know of the program's screens: each screen's menu button, window title, status field,
Stop button and layout file (under src/), and the controls no screen lists. Kept apart from the driver so
that a table reader can check screen names without the accessibility bus; where a control sits and what the
menu is called come from the layouts themselves (layouts.py).
"""

import collections

Screen = collections.namedtuple("Screen", "button title status stop layout")
SCREENS = {
    "encrypt-file": Screen("Button1", "enrypt file", "Edit6", "BitBtn3", "screens/files/unit7.ui"),
    "decrypt-file": Screen("Button2", "decrypt file", "Edit6", "BitBtn3", "screens/files/unit8.ui"),
    "encrypt-archive": Screen("Button6", "enrypt archive", "Edit6", "BitBtn5", "screens/archive/unit10.ui"),
    "decrypt-archive": Screen("Button7", "decrypt archive", "Edit6", "BitBtn5", "screens/archive/unit11.ui"),
    "change-password": Screen("Button5", "Change password", None, None, "screens/password/unit9.ui"),
}

# Controls every screen shows whatever its state: the background picture and the caption.
NEVER_LISTED = {"Image1", "Label1"}
