#!/usr/bin/env python3
"""The one reader of the screens' layouts, so that a test names a control and never a coordinate, and a
window by what its layout calls it: moving a control in its layout moves the test's click with it, and a
title changed there changes the window every test waits for.

    layouts.py SOURCE_DIR                        every layout: a line "NAME<tab>TITLE" for its window,
                                                 then "NAME<tab>TITLE<tab>ID<tab>X<tab>Y" for each control
    layouts.py SOURCE_DIR WINDOW_TITLE CONTROL   one control: "X Y"

The layouts are SOURCE_DIR/src/screens/<group>/unitN.ui (GtkBuilder XML). A screen is known by its layout's
name (unit7) or by the title of its window (TFormN). Its controls are the children of the window's GtkFixed
"Area", each placed by <packing> x/y and sized by width_request/height_request; X Y is a control's centre
relative to the window's client area. Exits 1 with a message when a layout, a screen or a control is
missing or two screens share a title. Python's standard library only: tests/lib/xdotool.bash reads the
whole table once, and the accessibility driver (program.py) asks here where a control is and what the menu
is called.
"""

import collections
import glob
import os
import sys
import xml.etree.ElementTree as ET

# path: the layout file; name: "unit7"; title: its window's; places: {control id: (x, y, width, height)}
Layout = collections.namedtuple("Layout", "path name title places")

MENU_LAYOUT = "screens/menu/unit1.ui"


class LayoutError(Exception):
    """A layout, a screen or a control that is not there, or one that cannot be read."""


def properties(element, path):
    return {p.get("name"): (p.text or "") for p in element.findall(path)}


def read_layout(path):
    """The layout in the file `path` (its window, title and controls), or None when it holds no window."""
    windows = [w for w in ET.parse(path).getroot().findall("object") if w.get("class") == "GtkWindow"]
    if not windows:
        return None
    window = windows[0]
    title = properties(window, "property").get("title", "")
    name = os.path.splitext(os.path.basename(path))[0]
    return Layout(path, name, title, places(path, window))


def places(path, window):
    found = {}
    area = window.find("child/object[@id='Area']")
    if area is None:
        return found  # a placeholder screen (unit3, unit6) shows no controls
    if area.get("class") != "GtkFixed":
        raise LayoutError(f'"Area" in {path} is no GtkFixed')
    for child in area.findall("child"):
        widget = child.find("object")
        if widget is None:
            continue
        size = properties(widget, "property")
        place = properties(child, "packing/property")
        try:
            found[widget.get("id")] = (int(place["x"]), int(place["y"]), int(size["width_request"]),
                                       int(size["height_request"]))
        except (KeyError, ValueError) as error:
            raise LayoutError(f"{widget.get('id')} in {path} has no usable position or size ({error})") from None
    return found


def read_layouts(source_dir):
    """Every layout with a window under SOURCE_DIR/src/screens, no two windows with one title."""
    screens_dir = os.path.join(source_dir, "src", "screens")
    paths = sorted(glob.glob(os.path.join(screens_dir, "*", "unit*.ui")))
    if not paths:
        raise LayoutError(f"no layouts in {screens_dir}")
    found = [layout for layout in map(read_layout, paths) if layout is not None]
    titles = [layout.title for layout in found]
    for title in set(titles):
        if titles.count(title) > 1:
            raise LayoutError(f'{titles.count(title)} layouts in {screens_dir} have a window titled "{title}"')
    return found


def layout_at(source_dir, layout):
    """The layout SOURCE_DIR/src/`layout` ("screens/files/unit7.ui"), which must hold a window."""
    path = os.path.join(source_dir, "src", layout)
    found = read_layout(path)
    if found is None:
        raise LayoutError(f"no window in {path}")
    return found


def place(source_dir, layout, control):
    """(x, y, width, height) of `control` within the window of SOURCE_DIR/src/`layout`."""
    found = layout_at(source_dir, layout)
    if control not in found.places:
        raise LayoutError(f"no control {control} in {found.path}")
    return found.places[control]


def centre(place):
    x, y, width, height = place
    return x + width // 2, y + height // 2


def menu_title(source_dir):
    """The title of the menu's window, which every driver waits for first."""
    return layout_at(source_dir, MENU_LAYOUT).title


def main(argv):
    if len(argv) == 2:
        for layout in read_layouts(argv[1]):
            print(f"{layout.name}\t{layout.title}")
            for control, where in layout.places.items():
                print(f"{layout.name}\t{layout.title}\t{control}\t" + "\t".join(map(str, centre(where))))
    elif len(argv) == 4:
        source_dir, screen, control = argv[1:]
        matching = [layout for layout in read_layouts(source_dir) if screen in (layout.name, layout.title)]
        if not matching:
            raise LayoutError(f'no layout in {source_dir} has a window titled "{screen}"')
        if control not in matching[0].places:
            raise LayoutError(f"no control {control} in {matching[0].path}")
        print(*centre(matching[0].places[control]))
    else:
        sys.exit("usage: layouts.py SOURCE_DIR [WINDOW_TITLE CONTROL]")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except LayoutError as error:
        sys.exit(f"layouts: {error}")
