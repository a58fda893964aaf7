"""What the runner knows of the program's screens from its source: the menu's title, each screen's menu
button, window title, status field, Stop button and layout file, and where a control sits in a layout.
Kept apart from the driver so that the table reader can check screen names without the accessibility bus.
"""

import collections
import os
import xml.etree.ElementTree as ET

MENU_TITLE = "Tarvelin 2.2"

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


class NotInLayout(Exception):
    pass


def layout_place(source_dir, layout, name):
    """(x, y, width, height) of the control `name` in the layout file `layout` under SOURCE_DIR/src."""
    root = ET.parse(os.path.join(source_dir, "src", layout)).getroot()
    for child in root.iter("child"):
        widget = child.find("object")
        if widget is None or widget.get("id") != name:
            continue
        props = {p.get("name"): p.text for p in widget.findall("property")}
        packing = {p.get("name"): p.text for p in child.findall("packing/property")}
        return (int(packing["x"]), int(packing["y"]), int(props["width_request"]),
                int(props["height_request"]))
    raise NotInLayout(f"{name} is not in {layout}")
