#!/usr/bin/python3
"""The real program on a real X display, driven as a clerk drives it.

Runs the `wharftoll` of the built station folder under its own Xvfb (no window manager) and its
own session bus with the accessibility bus, on a fresh station laid out in a temporary folder by
`wharftoll-newstation`. It logs in as 管理员 with an empty password, sets the new password it is
asked for twice, registers a passage (plate, Enter, F9) and then a monthly-card swipe by typing into the window with xdotool, and reads the
database back. Along the way it checks what offscreen tests cannot see: nothing but the main
window is mapped, the title after a passage is exactly the passage's text, and a message box's
button reads 确定.

Windows, fields and buttons are found by their captions through AT-SPI; keys and clicks go
through xdotool, as a clerk's keyboard and mouse would. Every wait is on a condition, with
generous deadlines for a loaded machine.

Usage: test_desktop.py <station folder> <data folder>
Needs: xvfb, xdotool, x11-utils, dbus, at-spi2-core, python3-pyatspi (scripts/install-deps.sh).
"""

import datetime
import importlib.util
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

PLATE = "粤A12345"
CARD = "8001"
NEW_PASSWORD = "Wharf-2024"
STATION_NAME = "轮渡码头收费站"
WAIT = 90  # seconds for anything to happen on a loaded machine


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


def wait_for(what, condition, timeout=WAIT, interval=0.2):
    """Polls condition() until it returns something true, which is returned."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Failure:
            raise
        except Exception as e:  # the bus or a window going away mid-question: ask again
            last_error = e
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Failure(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


def output(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, timeout=60).stdout


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=60)


# ---- X windows --------------------------------------------------------------------------------

TREE_LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)):')


def mapped_windows():
    """Every viewable window that is a top-level window or carries a name: (id, name, geometry)."""
    found = []
    root_indent = None
    for line in output("xwininfo", "-root", "-tree").splitlines():
        m = TREE_LINE.match(line)
        if not m:
            continue
        indent, wid, name = len(m.group(1)), m.group(2), m.group(3)
        if root_indent is None:
            root_indent = indent
        if indent > root_indent and not name:
            continue
        try:
            info = output("xwininfo", "-id", wid)
        except subprocess.CalledProcessError:
            continue  # gone meanwhile
        if "Map State: IsViewable" not in info:
            continue
        geometry = re.search(r"-geometry (\S+)", info)
        found.append((wid, name or "", geometry.group(1) if geometry else "?"))
    return found


def window_title(wid):
    text = output("xprop", "-id", wid, "_NET_WM_NAME")
    m = re.search(r'= "(.*)"$', text.strip())
    return m.group(1).replace('\\"', '"') if m else None


def check_only_main_window(main_wid, when):
    windows = mapped_windows()
    others = [w for w in windows if w[0] != main_wid]
    if others or not any(w[0] == main_wid for w in windows):
        raise Failure(f"{when}: the main window {main_wid} should be the only window mapped; mapped: {windows}")


# ---- Accessibility ----------------------------------------------------------------------------

def accessible_app(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find(pyatspi, node, role, name, showing=True, depth=0):
    """The first accessible under node with the role and name (showing on screen, unless told)."""
    if node is None or depth > 40:
        return None
    try:
        if node.getRoleName() == role and node.name == name:
            if not showing or node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        count = node.childCount
    except Exception:
        return None
    for i in range(min(count, 500)):
        hit = find(pyatspi, node.getChildAtIndex(i), role, name, showing, depth + 1)
        if hit is not None:
            return hit
    return None


def field(pyatspi, root, caption):
    """The field whose caption label reads `caption` (the label's buddy, its LABEL_FOR relation)."""
    label = find(pyatspi, root, "label", caption)
    if label is None:
        return None
    for relation in label.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR and relation.getNTargets() > 0:
            return relation.getTarget(0)
    raise Failure(f"the caption {caption!r} labels no field")


def top_levels(pyatspi, app):
    """The application's windows that are showing."""
    out = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.getState().contains(pyatspi.STATE_SHOWING):
            out.append(w)
    return out


def all_with_role(pyatspi, node, role, depth=0):
    found = []
    if node is None or depth > 40:
        return found
    if node.getRoleName() == role and node.getState().contains(pyatspi.STATE_SHOWING):
        found.append(node)
    for i in range(min(node.childCount, 500)):
        found += all_with_role(pyatspi, node.getChildAtIndex(i), role, depth + 1)
    return found


def child_with_role(node, role):
    for i in range(node.childCount):
        c = node.getChildAtIndex(i)
        if c is not None and c.getRoleName() == role:
            return c
    return None


def click(pyatspi, acc):
    ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if ext.width <= 0 or ext.height <= 0:
        raise Failure(f"{acc.getRoleName()} {acc.name!r} has no size on screen")
    xdotool("mousemove", "--sync", str(ext.x + ext.width // 2), str(ext.y + ext.height // 2))
    xdotool("click", "1")


def text_of(pyatspi, acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


# ---- The station ------------------------------------------------------------------------------

def rows(db, sql):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


def lay_out_station(station_dir, data_dir, home):
    env = dict(os.environ, WHARFTOLL_HOME=home)
    env.pop("WHARFTOLL_ADMIN_PASSWORD", None)  # 管理员 starts with an empty password
    subprocess.run([os.path.join(station_dir, "wharftoll-newstation"), home, data_dir], check=True,
                   env=env, timeout=120)
    with open(os.path.join(home, "Path.INI"), "rb") as f:
        lines = f.read().decode("gb18030").splitlines()
    # A first line beginning with "1" would make the login ask a time server on the network.
    if len(lines) < 2 or lines[1].startswith("1"):
        raise Failure(f"Path.INI of the new station names a time server: {lines!r}")
    db = os.path.join(home, "ProjData.mdb")
    expiry = (datetime.date.today() + datetime.timedelta(days=30)).strftime("%Y-%m-%d")
    con = sqlite3.connect(db, timeout=10)
    with con:
        con.execute("insert into 月卡表(卡号,车牌号,车辆类型,月费,到期时间) values(?,?,?,?,?)",
                    (CARD, "粤B8001", "小型客车", 100.0, expiry + " 00:00:00"))
    con.close()
    return db, expiry


def run_desk(pyatspi, station_dir, data_dir, work):
    home = os.path.join(work, "station")
    os.mkdir(home)
    db, expiry = lay_out_station(station_dir, data_dir, home)

    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    # Its own temporary folder holds its single-instance lock: a station running on this machine,
    # or another run of this test, is neither disturbed nor in the way.
    env.update(WHARFTOLL_HOME=home, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=work, TMPDIR=work,
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    program_log = open(os.path.join(work, "wharftoll.log"), "w")
    program = subprocess.Popen([os.path.join(station_dir, "wharftoll")], env=env, cwd=work,
                               stdout=program_log, stderr=subprocess.STDOUT)
    try:
        drive(pyatspi, program, db, expiry)
    finally:
        end_program(program, program_log)


def end_program(program, program_log):
    """Ends the program if it still runs and shows what it wrote to its output file."""
    if program.poll() is None:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(30)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
    program_log.close()
    with open(program_log.name) as f:
        text = f.read().strip()
    if text:
        log("--- wharftoll output ---\n" + text)


def set_first_password(pyatspi, app, alive, new_password):
    """A new station's administrator sets a password, twice, before the main window opens."""
    for prompt in ("管理员“管理员”还没有密码，请先设置新密码：", "请再输入一次新密码："):
        def box():
            dialog = find(pyatspi, app, "dialog", "设置管理员密码")
            return dialog if dialog is not None and find(pyatspi, dialog, "label", prompt) else None
        dialog = wait_for(f"the box {prompt}", lambda: alive() and box())
        entry = wait_for("its password field", lambda: all_with_role(pyatspi, dialog, "password text"))[0]
        click(pyatspi, entry)
        wait_for("the password field focused", lambda: entry.getState().contains(pyatspi.STATE_FOCUSED))
        xdotool("type", "--delay", "30", new_password)
        xdotool("key", "--clearmodifiers", "Return")
    log("new administrator password set")


def drive(pyatspi, program, db, expiry):
    def alive():
        if program.poll() is not None:
            raise Failure(f"wharftoll ended with code {program.returncode}")
        return True

    app = wait_for("wharftoll on the accessibility bus",
                   lambda: alive() and accessible_app(pyatspi, program.pid))
    login = wait_for("the login window 登录->", lambda: alive() and find(pyatspi, app, "dialog", "登录->"))
    log("login window shown")
    button = wait_for("the button 登录 enabled",
                      lambda: (b := find(pyatspi, login, "push button", "登录"))
                      and b.getState().contains(pyatspi.STATE_ENABLED) and b)
    name_box = field(pyatspi, login, "姓 名：")
    editor = name_box and child_with_role(name_box, "text")
    account = editor and text_of(pyatspi, editor)
    if account != "管理员":
        raise Failure(f"the name box 姓 名： shows {account!r}, not 管理员")
    password = field(pyatspi, login, "密 码：")
    if password is None or password.getRoleName() != "password text" or text_of(pyatspi, password) != "":
        raise Failure("the password box 密 码： is missing or not empty")
    click(pyatspi, button)

    set_first_password(pyatspi, app, alive, NEW_PASSWORD)

    main = wait_for(f"the main window {STATION_NAME}",
                    lambda: alive() and find(pyatspi, app, "frame", STATION_NAME))
    main_wid = wait_for("the main window mapped on the X display",
                        lambda: next((w[0] for w in mapped_windows() if w[1] == STATION_NAME), None))
    log(f"logged in; main window {main_wid}")
    # The capture set-up runs one second after login; whatever it makes must not be mapped.
    # Nothing to wait for here but time: watch the display for a while after it.
    deadline = time.monotonic() + 4
    while time.monotonic() < deadline:
        check_only_main_window(main_wid, "after login")
        time.sleep(0.2)
    log("only the main window is mapped after login")

    # A passage: the plate and Enter (its history and card check, which zero the total), Enter in
    # the type box (the total again), the tonnage, F9.
    plate = wait_for("the plate field 车 牌 号：", lambda: field(pyatspi, main, "车 牌 号："))
    click(pyatspi, plate)
    wait_for("the plate field focused", lambda: plate.getState().contains(pyatspi.STATE_FOCUSED))
    xdotool("key", "--clearmodifiers", "End")
    before = text_of(pyatspi, plate)
    xdotool("key", "--clearmodifiers", *(["BackSpace"] * len(before)))
    wait_for("the plate field empty", lambda: text_of(pyatspi, plate) == "")
    xdotool("type", "--delay", "60", PLATE)
    wait_for(f"the plate {PLATE} typed", lambda: text_of(pyatspi, plate) == PLATE, timeout=30)
    xdotool("key", "--clearmodifiers", "Return")
    type_box = field(pyatspi, main, "车辆类型：")
    wait_for("the focus in the type box 车辆类型：", lambda: type_box.getState().contains(pyatspi.STATE_FOCUSED))
    xdotool("key", "--clearmodifiers", "Return")
    tonnage = field(pyatspi, main, "超重额度：")
    wait_for("the focus in the tonnage field 超重额度：", lambda: tonnage.getState().contains(pyatspi.STATE_FOCUSED))
    total = field(pyatspi, main, "总收费额：")
    wait_for("the total 10", lambda: text_of(pyatspi, total) == "10")
    # The tonnage's digits and point also reach the card-reader buffer: the confirmation must
    # empty it, or the swipe below would look up "1.58001".
    xdotool("key", "--clearmodifiers", "End")
    xdotool("key", "--clearmodifiers", *(["BackSpace"] * len(text_of(pyatspi, tonnage))))
    wait_for("the tonnage field empty", lambda: text_of(pyatspi, tonnage) == "")
    xdotool("type", "--delay", "60", "1.5")
    wait_for("the tonnage 1.5 typed", lambda: text_of(pyatspi, tonnage) == "1.5", timeout=30)
    xdotool("key", "--clearmodifiers", "F9")
    wait_for("the passage in 数据表", lambda: rows(db, "select count(*) from 数据表")[0][0] >= 1)
    passage = rows(db, "select 车牌号, 车辆类型, 车型费用, 超重额度, 总收费额, 操作员 from 数据表 order by ID")
    if passage != [(PLATE, "小型客车", 10.0, 1.5, 10.0, "管理员")]:
        raise Failure(f"数据表 after the passage holds {passage!r}")
    title = f"车辆通过,车牌号:{PLATE} 总额:10"
    try:
        wait_for(f"the title {title!r}", lambda: window_title(main_wid) == title, timeout=30)
    except Failure as e:
        raise Failure(f"{e}; the window is titled {window_title(main_wid)!r}")
    log(f"passage stored; title {window_title(main_wid)!r}")
    check_only_main_window(main_wid, "after the passage")

    # A monthly card swiped: the reader types the number and Enter into the window.
    xdotool("type", "--delay", "40", CARD)
    xdotool("key", "--clearmodifiers", "Return")
    wait_for("the card passage in 数据表", lambda: rows(db, "select count(*) from 数据表")[0][0] >= 2)
    time.sleep(0.5)  # a second confirmation of the same swipe would land now
    swiped = rows(db, "select ID卡号, 车辆类型, 总收费额, 备注 from 数据表 order by ID")
    if len(swiped) != 2 or swiped[1] != (CARD, "小型客车", 0.0, "到期时间:" + expiry):
        raise Failure(f"数据表 after the swipe holds {swiped!r}")
    log("card passage stored")
    check_only_main_window(main_wid, "after the swipe")

    # F6 without a camera: the message box and its button in the station's language.
    if any(n.startswith("video") for n in os.listdir("/dev")):
        log("this machine has a video device: the message box check is skipped")
        return
    xdotool("key", "--clearmodifiers", "F6")
    box = wait_for("the message box 没有发现摄像头设备!",
                   lambda: next((w for w in mapped_windows() if w[0] != main_wid), None))
    if box[1] != STATION_NAME:
        raise Failure(f"the message box is titled {box[1]!r}, not {STATION_NAME!r}")
    alert = wait_for("the message box on the accessibility bus",
                     lambda: next((a for a in top_levels(pyatspi, app) if a.getRoleName() in ("alert", "dialog")
                                   and find(pyatspi, a, "label", "没有发现摄像头设备!")), None))
    buttons = all_with_role(pyatspi, alert, "push button")
    if [b.name for b in buttons] != ["确定"]:
        raise Failure(f"the message box's buttons read {[b.name for b in buttons]!r}, not ['确定']")
    log("message box shown with its button 确定")
    click(pyatspi, buttons[0])
    wait_for("the message box closed", lambda: len(mapped_windows()) == 1)
    check_only_main_window(main_wid, "after the message box")
    if rows(db, "select count(*) from 数据表")[0][0] != 2:
        raise Failure("the message box changed 数据表")


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    station_dir, data_dir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    missing = [t for t in ("Xvfb", "xdotool", "xwininfo", "xprop", "dbus-run-session") if not shutil.which(t)]
    if importlib.util.find_spec("pyatspi") is None:  # not imported here: it would join a desktop's bus
        missing.append("python3-pyatspi")
    if missing:
        print(f"missing: {', '.join(missing)}; run scripts/install-deps.sh as root", file=sys.stderr)
        return 1

    # Our own session bus, so that nothing of a desktop the tests run in is touched.
    if os.environ.get("WHARFTOLL_DESKTOP_BUS") != "inner":
        env = dict(os.environ, WHARFTOLL_DESKTOP_BUS="inner")
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), *argv[1:]],
                              env=env).returncode

    work = tempfile.mkdtemp(prefix="wharftoll-desktop-")
    xvfb = None
    try:
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + display
        log(f"X display :{display}")
        subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)
        import pyatspi
        # Start the accessibility bus before the program, which looks for it once at start.
        wait_for("the accessibility bus", lambda: pyatspi.Registry.getDesktop(0) is not None)
        run_desk(pyatspi, station_dir, data_dir, work)
        log("PASS")
        return 0
    except Failure as e:
        log(f"FAIL: {e}")
        return 1
    finally:
        if xvfb is not None:
            xvfb.terminate()
            try:
                xvfb.wait(30)
            except subprocess.TimeoutExpired:
                xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
