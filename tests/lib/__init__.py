"""What several test folders share about the running program and its files, imported as `lib.NAME` with
tests/ on sys.path:

    formats   the plain references of the cipher, the archive and the password record
    layouts   the one reader of the screens' layouts (where a control sits, what a window is called)
    screens   each screen's button, title, status field, Stop button and layout
    program   the driver of the running program through the accessibility bus (needs pyatspi)
    catalogue the catalogues of po/ read plainly, and the command line's English output turned back into
              the Russian of the same messages

xdotool.bash beside them is the driver from outside, with xdotool, for the shell tests.
"""
