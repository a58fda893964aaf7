#!/usr/bin/env python3
"""Tells where the controls of the screens are, read from the screens' layouts, so that a test names a
control and never a coordinate: moving a control in its layout moves the test's click with it.

    control_at.py SCREENS_DIR                        every control: lines "TITLE<tab>ID<tab>X<tab>Y"
    control_at.py SCREENS_DIR WINDOW_TITLE CONTROL   one control: "X Y"

SCREENS_DIR holds the layouts (src/screens/<group>/unitN.ui, GtkBuilder XML). A screen is known by the
title of its window (TFormN); for one control the layout's name (unit7) will do too. Its controls are the
children of the window's GtkFixed "Area", each placed by <packing> x/y and sized by
width_request/height_request. X Y is a control's centre relative to the window's client area. Exits 1
with a message when a layout, a screen or a control is missing or two screens share a title.
Python's standard library only; tests/e2e/lib.bash reads the whole table once.
"""

import glob
import os
import sys
import xml.etree.ElementTree as ET


def properties(element, path):
    return {p.get("name"): (p.text or "") for p in element.findall(path)}


def screens(screens_dir):
    """(layout path, layout name, window title, {control: (x, y)}) for every layout with a window."""
    layouts = sorted(glob.glob(os.path.join(screens_dir, "*", "unit*.ui")))
    if not layouts:
        sys.exit(f"control_at: no layouts in {screens_dir}")
    found = []
    for layout in layouts:
        windows = [w for w in ET.parse(layout).getroot().findall("object") if w.get("class") == "GtkWindow"]
        if not windows:
            continue
        window = windows[0]
        title = properties(window, "property").get("title", "")
        name = os.path.splitext(os.path.basename(layout))[0]
        found.append((layout, name, title, controls(layout, window)))
    titles = [title for _, _, title, _ in found]
    for title in set(titles):
        if titles.count(title) > 1:
            sys.exit(f'control_at: {titles.count(title)} layouts in {screens_dir} have a window titled "{title}"')
    return found


def controls(layout, window):
    centres = {}
    area = window.find("child/object[@id='Area']")
    if area is None:
        return centres  # a placeholder screen (unit3, unit6) shows no controls
    if area.get("class") != "GtkFixed":
        sys.exit(f'control_at: "Area" in {layout} is no GtkFixed')
    for child in area.findall("child"):
        widget = child.find("object")
        if widget is None:
            continue
        size = properties(widget, "property")
        place = properties(child, "packing/property")
        try:
            x, y = int(place["x"]), int(place["y"])
            width, height = int(size["width_request"]), int(size["height_request"])
        except (KeyError, ValueError) as error:
            sys.exit(f"control_at: {widget.get('id')} in {layout} has no usable position or size ({error})")
        centres[widget.get("id")] = (x + width // 2, y + height // 2)
    return centres


def main():
    if len(sys.argv) == 2:
        for _, _, title, centres in screens(sys.argv[1]):
            for control, (x, y) in centres.items():
                print(f"{title}\t{control}\t{x}\t{y}")
    elif len(sys.argv) == 4:
        screens_dir, screen, control = sys.argv[1:]
        matching = [s for s in screens(screens_dir) if screen in (s[1], s[2])]
        if not matching:
            sys.exit(f'control_at: no layout in {screens_dir} has a window titled "{screen}"')
        layout, _, _, centres = matching[0]
        if control not in centres:
            sys.exit(f"control_at: no control {control} in {layout}")
        print(*centres[control])
    else:
        sys.exit("usage: control_at.py SCREENS_DIR [WINDOW_TITLE CONTROL]")


if __name__ == "__main__":
    main()
