#!/usr/bin/python3
"""Drives a running orvo_store through AT-SPI only, as a screen reader or UI automation
would: open a build's detail screen from a card and read it, press "分享", download the build
(its progress is a value, its failure an alert), go back, open the search page and type a
text, close it (the focus comes back to the search icon). Every wait is bounded.
Usage: drive.py <pid of orvo_store>"""

import os
import sys
import time

import pyatspi
from gi.repository import Atspi

PID = int(sys.argv[1])


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    try:  # what the program shows, to tell why
        for node in nodes(application()):
            print("  %s %r %s" % (node.getRoleName(), node.name,
                                  "showing" if showing(node) else "hidden"), file=sys.stderr)
    except Exception as e:
        print("  (tree unreadable: %s)" % e, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # a node went away while being read: look again
            found = None
        if found:
            return found
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == PID:
            return app
    return None


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def nodes(root, depth=0):
    if root is None or depth > 60:
        return
    yield root
    for i in range(root.childCount):
        yield from nodes(root.getChildAtIndex(i), depth + 1)


def find(predicate):
    app = application()
    if app is None:
        return None
    # Always read the live tree: screens come and go.
    app.set_cache_mask(Atspi.Cache.NONE)
    app.clear_cache()
    for node in nodes(app):
        if predicate(node):
            return node
    return None


def shown(role, name=None, prefix=None):
    def predicate(node):
        if node.getRole() != role or not showing(node):
            return False
        if name is not None and node.name != name:
            return False
        if prefix is not None and not node.name.startswith(prefix):
            return False
        return True
    return predicate


def press(node, what):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            if not action.doAction(i):
                fail("the press action of " + what + " was refused")
            return
    fail(what + " has no press action")


wait_for("the program on the accessibility bus", application)
print("program found")

# The first list has its cards: their "下载" say which build they fetch.
download = wait_for('a card\'s "下载"', lambda: find(shown(pyatspi.ROLE_PUSH_BUTTON, prefix="下载 ")))
print("first card's button: " + download.name)

# No two cards, and no two of their "下载", read the same.
def names(role, prefix=""):
    return [n.name for n in nodes(application())
            if n.getRole() == role and showing(n) and n.name.startswith(prefix)]
for role, prefix in ((pyatspi.ROLE_LIST_ITEM, ""), (pyatspi.ROLE_PUSH_BUTTON, "下载 ")):
    seen = names(role, prefix)
    if len(seen) != len(set(seen)):
        fail("two nodes read the same: %r" % seen)

# The environment tabs and the product-line bar: page tabs in page tab lists, one selected each.
for tab in ("RC", "Tarn"):
    node = wait_for("the page tab " + tab, lambda: find(shown(pyatspi.ROLE_PAGE_TAB, tab)))
    if node.parent.getRole() != pyatspi.ROLE_PAGE_TAB_LIST:
        fail("the tab %s is not in a page tab list" % tab)
for tab_list in [n for n in nodes(application()) if n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST]:
    tabs = [n for n in nodes(tab_list) if n.getRole() == pyatspi.ROLE_PAGE_TAB]
    chosen = [n.name for n in tabs if n.getState().contains(pyatspi.STATE_SELECTED)]
    if tabs and len(chosen) != 1:
        fail("a page tab list with %d selected tabs: %r" % (len(chosen), chosen))
print("tabs read as page tabs")

card = wait_for("a card", lambda: find(lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM
                                      and showing(n) and n.name))
press(card, "the card " + card.name)
share = wait_for('the detail screen\'s "分享"', lambda: find(shown(pyatspi.ROLE_PUSH_BUTTON, "分享")))
print("detail screen open")

# Its texts are read: the release notes' heading as a heading, the hint under the QR code,
# and the QR code as a picture named by what it is, the link its description.
TEXT_ROLES = (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_TEXT)
wait_for("the heading 版本说明",
         lambda: find(lambda n: n.name == "版本说明" and showing(n)
                      and n.getRole() == pyatspi.ROLE_HEADING))
wait_for("the QR hint", lambda: find(lambda n: n.name == "识别图中的二维码，下载测试包"
                                     and showing(n) and n.getRole() in TEXT_ROLES))
qr = wait_for("the QR code", lambda: find(shown(pyatspi.ROLE_IMAGE, "二维码")))
if not qr.description.startswith("http"):
    fail("the QR code's description is not its link: %r" % qr.description)
wait_for("the time line", lambda: find(lambda n: n.name.startswith("时间: ") and showing(n)
                                       and n.getRole() in TEXT_ROLES))
print("detail screen read")

press(share, '"分享"')
notice = wait_for("the share notice",
                  lambda: find(lambda n: n.getRole() == pyatspi.ROLE_ALERT and showing(n) and n.name))
shared_text = notice.name
print("shared")

# The download: its progress is a value (the server stalls it at 37 %), its failure an alert.
press(wait_for('the detail screen\'s "下载"', lambda: find(shown(pyatspi.ROLE_PUSH_BUTTON, "下载"))),
      '"下载"')
def progress_at(n):
    if n.getRole() != pyatspi.ROLE_PROGRESS_BAR or not showing(n):
        return False
    try:
        return abs(n.queryValue().currentValue - 0.37) < 0.011
    except Exception as e:
        print("progress bar value: %r" % e, file=sys.stderr)
        raise


bar = wait_for("the progress bar at 37 %", lambda: find(progress_at))
value = bar.queryValue()
if value.minimumValue != 0 or value.maximumValue != 1:
    fail("the progress runs from %r to %r" % (value.minimumValue, value.maximumValue))
print("progress read as a value: %.2f" % value.currentValue)
open(os.path.join(os.environ["ORVO_WORK"], "cut"), "w").close()
failure = wait_for("the failure announced",
                   lambda: find(lambda n: n.getRole() == pyatspi.ROLE_ALERT and showing(n)
                                and n.name and n.name != shared_text))
print("failure announced: " + failure.name)

press(wait_for("the back control", lambda: find(shown(pyatspi.ROLE_PUSH_BUTTON, "Back"))), "Back")
wait_for("the detail screen to close",
         lambda: find(shown(pyatspi.ROLE_PUSH_BUTTON, "分享")) is None
         and find(shown(pyatspi.ROLE_PUSH_BUTTON, prefix="下载 ")))
print("back on the list")

search = wait_for("the search icon", lambda: find(shown(pyatspi.ROLE_PUSH_BUTTON, "Search")))
# The focus on the icon, as Tab would put it there; closing the page brings it back.
search.queryComponent().grabFocus()
wait_for("the search icon's focus", lambda: search.getState().contains(pyatspi.STATE_FOCUSED), 10)
press(search, "Search")
field = wait_for("the search field",
                 lambda: find(lambda n: n.name == "Search" and showing(n)
                              and n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)))
print("search page open")

TEXT = "nightly"
typed = False
try:
    typed = bool(field.queryEditableText().setTextContents(TEXT))
except NotImplementedError:
    pass
print("set through the editable text interface" if typed else "typing through key events")
if not typed:
    # No editable text interface: focus the field through its component and type through
    # the registry's synthesized key events.
    if not field.queryComponent().grabFocus():
        wait_for("the search field's focus",
                 lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10)
    for ch in TEXT:
        pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)
        time.sleep(0.05)


def field_text():
    text = field.queryText()
    return text.getText(0, text.characterCount)


try:
    wait_for("the typed text in the field", lambda: field_text() == TEXT, 15)
except SystemExit:
    print("field text: %r" % field_text(), file=sys.stderr)
    raise
print("typed " + TEXT)

press(wait_for("the search page's back control",
               lambda: find(shown(pyatspi.ROLE_PUSH_BUTTON, "Back"))), "Back")
wait_for("the search page to close",
         lambda: find(lambda n: n.name == "Search" and showing(n)
                      and n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)) is None
         and find(shown(pyatspi.ROLE_PUSH_BUTTON, prefix="下载 ")))
print("search page closed")

wait_for("the focus back on the search icon",
         lambda: find(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Search"
                      and showing(n) and n.getState().contains(pyatspi.STATE_FOCUSED)), 15)
print("focus back on the search icon")
