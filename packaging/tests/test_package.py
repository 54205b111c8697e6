#!/usr/bin/python3
"""The Debian packages as an administrator meets them, on this machine.

Builds the four packages with cpack from the build folder, checks what they hold and declare,
installs them with dpkg -i (and apt-get -f install for what they pull in), starts the installed
station from its desktop entry's command line under its own Xvfb, as a user whose home is a
temporary folder, logs in as 管理员 and registers a passage by typing as a clerk, checks that the
first start made the station folder in the user's data folder and wrote nothing under /usr, then
removes the packages and checks that the station folder and its data are still there.

It changes the machine's packages, so it needs root and is skipped without it; packages of the
station already installed on the machine are never touched (the test is skipped). Whatever it
installed is removed again, whatever happens; packages left by a run that was killed are removed by
the next run, which knows them by its marker file. A lock file keeps two runs on one machine apart.

Usage: test_package.py <build folder> <folder of test_desktop.py>
"""

import configparser
import fcntl
import importlib.util
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PACKAGES = ["wharftoll", "dbrestore", "wharftoll-import", "wharftoll-newstation"]
PLATE = "粤A54321"
STATION_NAME = "轮渡码头收费站"
LOCK_FILE = "/run/lock/wharftoll-package-test.lock" if os.path.isdir("/run/lock") else "/tmp/wharftoll-package-test.lock"
# Present while the packages this test installed are on the machine: a run that was killed before it
# could remove them is recognised by the next one, which removes them first.
MARKER = "/var/tmp/wharftoll-package-test.installed"
SKIP = 77


def log(text):
    print(text, flush=True)


def run(*cmd, timeout=900, check=True, env=None):
    log("$ " + " ".join(shlex.quote(c) for c in cmd))
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
    if check and p.returncode != 0:
        raise Failure(f"{cmd[0]} ended with {p.returncode}:\n{p.stdout}\n{p.stderr}")
    return p


def installed(package):
    p = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return p.returncode == 0 and "install ok installed" in p.stdout


def known(package):
    """dpkg knows the package in any state (installed, half-installed, config files left)."""
    p = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return p.returncode == 0 and "not-installed" not in p.stdout and p.stdout.strip() != ""


def dpkg(*args):
    """dpkg, waiting (up to ten minutes) while another program holds the package database."""
    deadline = time.monotonic() + 600
    while True:
        p = run("dpkg", *args, check=False)
        if p.returncode == 0:
            return p
        locked = "lock" in (p.stderr + p.stdout).lower()
        if not locked or time.monotonic() > deadline:
            raise Failure(f"dpkg {' '.join(args)} ended with {p.returncode}:\n{p.stdout}\n{p.stderr}")
        time.sleep(5)


def build_packages(build_dir, out_dir):
    started = time.monotonic()
    run("cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out_dir,
        timeout=1200)
    debs = sorted(os.path.join(out_dir, f) for f in os.listdir(out_dir) if f.endswith(".deb"))
    names = sorted(run("dpkg-deb", "-f", d, "Package").stdout.strip() for d in debs)
    if names != sorted(PACKAGES):
        raise Failure(f"cpack made the packages {names}, not {sorted(PACKAGES)}")
    log(f"packages built in {time.monotonic() - started:.1f} s:")
    for d in debs:
        log(f"  {os.path.basename(d)}: {os.path.getsize(d) / 1024:.0f} KiB, "
            f"installed size {run('dpkg-deb', '-f', d, 'Installed-Size').stdout.strip()} KiB")
    return debs


def check_contents(debs):
    """Each package holds its program, man page, desktop entry and icons, and declares what it needs."""
    by_name = {run("dpkg-deb", "-f", d, "Package").stdout.strip(): d for d in debs}
    icon_sizes = ["16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"]
    wanted = {
        "wharftoll": ["./usr/bin/wharftoll", "./usr/share/man/man1/wharftoll.1.gz",
                      "./usr/share/applications/wharftoll.desktop",
                      "./usr/share/icons/hicolor/scalable/apps/wharftoll.svg",
                      "./usr/share/wharftoll/templates/登记小票.fr3", "./usr/share/wharftoll/templates/结算小票.fr3"]
                     + [f"./usr/share/icons/hicolor/{s}/apps/wharftoll.png" for s in icon_sizes],
        "dbrestore": ["./usr/bin/dbrestore", "./usr/share/man/man1/dbrestore.1.gz",
                      "./usr/share/applications/wharftoll-dbrestore.desktop",
                      "./usr/share/icons/hicolor/scalable/apps/wharftoll-dbrestore.svg"]
                     + [f"./usr/share/icons/hicolor/{s}/apps/wharftoll-dbrestore.png" for s in icon_sizes],
        "wharftoll-import": ["./usr/bin/wharftoll-import", "./usr/share/man/man1/wharftoll-import.1.gz"],
        "wharftoll-newstation": ["./usr/bin/wharftoll-newstation", "./usr/share/man/man1/wharftoll-newstation.1.gz"],
    }
    # dpkg-shlibdeps finds the linked libraries; the rest is loaded at run time and declared by hand.
    needs = {
        "wharftoll": ["libqt6widgets6", "libqt6sql6", "libqt6multimedia6", "libqt6printsupport6", "libqt6charts6",
                      "libsodium23", "libsane1", "libmdb3", "libminizip1", "libsqlite3-0", "libqt6sql6-sqlite",
                      "qt6-translations-l10n", "fonts-wqy-microhei", "gstreamer1.0-plugins-base",
                      "gstreamer1.0-plugins-good", "dbrestore"],
        "dbrestore": ["libqt6widgets6", "libqt6sql6", "libqt6sql6-sqlite", "qt6-translations-l10n",
                      "fonts-wqy-microhei"],
        "wharftoll-import": ["libqt6core6", "libmdb3", "libsodium23", "libqt6sql6-sqlite"],
        "wharftoll-newstation": ["libqt6core6", "libsodium23", "libqt6sql6-sqlite"],
    }
    for name, deb in by_name.items():
        files = {line.split()[-1] for line in run("dpkg-deb", "-c", deb).stdout.splitlines()}
        missing = [f for f in wanted[name] if f not in files]
        if missing:
            raise Failure(f"{name} lacks {missing}")
        if any(f.startswith("./usr/local") or not f.startswith("./usr") for f in files if f != "./"):
            raise Failure(f"{name} installs outside /usr: {sorted(files)}")
        depends = run("dpkg-deb", "-f", deb, "Depends").stdout
        declared = {d.strip().split()[0] for d in depends.replace("|", ",").split(",") if d.strip()}
        lacking = [n for n in needs[name] if n not in declared]
        if lacking:
            raise Failure(f"{name} does not declare {lacking}; Depends: {depends.strip()}")
        log(f"{name}: Depends: {depends.strip()}")


def desktop_command(path):
    """The command line of a desktop entry's Exec key, its field codes dropped."""
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str
    with open(path, encoding="utf-8") as f:
        entry.read_file(f)
    if shutil.which("desktop-file-validate"):
        p = run("desktop-file-validate", path, check=False)
        if p.returncode != 0 or p.stdout.strip():
            raise Failure(f"{path} is not a valid desktop entry:\n{p.stdout}{p.stderr}")
    section = entry["Desktop Entry"]
    if section.get("Type") != "Application" or not section.get("Icon") or not section.get("Exec"):
        raise Failure(f"{path} is not an application entry with a command and an icon")
    args = [a for a in shlex.split(section["Exec"]) if not (len(a) == 2 and a.startswith("%"))]
    program = shutil.which(args[0], path="/usr/bin:/bin")
    if program is None or not program.startswith("/usr/bin/"):
        raise Failure(f"{path}: the command {args[0]!r} is not an installed program")
    return [program] + args[1:]


def check_man_pages():
    if not shutil.which("man"):
        log("man is not installed: the pages are checked in the packages only")
        return
    for page in PACKAGES:
        p = run("man", "-P", "cat", page, check=False, env=dict(os.environ, MANWIDTH="100"))
        if p.returncode != 0 or page not in p.stdout.lower() or "NAME" not in p.stdout:
            raise Failure(f"man {page} did not render: {p.returncode} {p.stderr}")
        if p.stderr.strip():
            raise Failure(f"man {page} warns: {p.stderr}")
    log("man pages render")


def drive(desk, pyatspi, program, db):
    """Logs in as 管理员 with the empty password, sets the first password as asked, and registers a
    passage, as a clerk types."""
    def alive():
        if program.poll() is not None:
            raise Failure(f"wharftoll ended with code {program.returncode}")
        return True

    wait_for, find, field, click, text_of = desk.wait_for, desk.find, desk.field, desk.click, desk.text_of
    app = wait_for("wharftoll on the accessibility bus",
                   lambda: alive() and desk.accessible_app(pyatspi, program.pid))
    login = wait_for("the login window 登录->", lambda: alive() and find(pyatspi, app, "dialog", "登录->"))
    button = wait_for("the button 登录 enabled",
                      lambda: (b := find(pyatspi, login, "push button", "登录"))
                      and b.getState().contains(pyatspi.STATE_ENABLED) and b)
    click(pyatspi, button)
    desk.set_first_password(pyatspi, app, alive, "Pier-2024")
    main = wait_for(f"the main window {STATION_NAME}", lambda: alive() and find(pyatspi, app, "frame", STATION_NAME))
    log("logged in")

    plate = wait_for("the plate field 车 牌 号：", lambda: field(pyatspi, main, "车 牌 号："))
    click(pyatspi, plate)
    wait_for("the plate field focused", lambda: plate.getState().contains(pyatspi.STATE_FOCUSED))
    desk.xdotool("key", "--clearmodifiers", "End")
    desk.xdotool("key", "--clearmodifiers", *(["BackSpace"] * len(text_of(pyatspi, plate))))
    wait_for("the plate field empty", lambda: text_of(pyatspi, plate) == "")
    desk.xdotool("type", "--delay", "60", PLATE)
    wait_for(f"the plate {PLATE} typed", lambda: text_of(pyatspi, plate) == PLATE, timeout=30)
    desk.xdotool("key", "--clearmodifiers", "Return")
    type_box = field(pyatspi, main, "车辆类型：")
    wait_for("the focus in the type box", lambda: type_box.getState().contains(pyatspi.STATE_FOCUSED))
    desk.xdotool("key", "--clearmodifiers", "Return")
    total = field(pyatspi, main, "总收费额：")
    wait_for("the total 10", lambda: text_of(pyatspi, total) == "10")
    desk.xdotool("key", "--clearmodifiers", "F9")
    wait_for("the passage in 数据表", lambda: desk.rows(db, "select count(*) from 数据表")[0][0] >= 1)
    passage = desk.rows(db, "select 车牌号, 车辆类型, 总收费额, 操作员 from 数据表")
    if passage != [(PLATE, "小型客车", 10.0, "管理员")]:
        raise Failure(f"数据表 after the passage holds {passage!r}")
    log("passage stored")


def run_station(desk, pyatspi, command, work, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WHARFTOLL_", "XDG_", "QT_"))}
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(HOME=home, PATH="/usr/bin:/bin", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=runtime,
               TMPDIR=work, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    station = os.path.join(home, ".local", "share", "wharftoll")
    program_log = open(os.path.join(work, "wharftoll.out"), "w")
    started = time.monotonic()
    program = subprocess.Popen(command, env=env, cwd=home, stdout=program_log, stderr=subprocess.STDOUT)
    try:
        db = desk.wait_for("the station folder made at the first start",
                           lambda: os.path.exists(os.path.join(station, "ProjData.mdb"))
                           and os.path.join(station, "ProjData.mdb"))
        log(f"station folder {station} made {time.monotonic() - started:.1f} s after the start")
        drive(desk, pyatspi, program, db)
    finally:
        desk.end_program(program, program_log)

    # The installed dbrestore finds the same station folder.
    p = run("/usr/bin/dbrestore", env=dict(env, DBRESTORE_REPORT_AND_QUIT="1", QT_QPA_PLATFORM="offscreen"),
            timeout=120)
    lines = p.stdout.splitlines()
    if len(lines) < 3 or os.path.realpath(lines[2]) != os.path.realpath(os.path.join(station, "ProjData.mdb")):
        raise Failure(f"the installed dbrestore would restore {lines[2:3]}, not the station folder's database")
    return station


def check_station(desk, station, when):
    for name in ["Path.INI", "ProjData.mdb", "登记小票.fr3", "结算小票.fr3"]:
        if not os.path.isfile(os.path.join(station, name)):
            raise Failure(f"{when}: the station folder lacks {name}")
    for name in ["BakData", "images", "logs"]:
        if not os.path.isdir(os.path.join(station, name)):
            raise Failure(f"{when}: the station folder lacks {name}/")
    with open(os.path.join(station, "Path.INI"), "rb") as f:
        if f.read().decode("gb18030").splitlines()[1:2] != ["ProjData.mdb"]:
            raise Failure(f"{when}: Path.INI does not name ProjData.mdb")
    if os.stat(station).st_mode & 0o077:
        raise Failure(f"{when}: the station folder is open to other users: {oct(os.stat(station).st_mode)}")
    passages = desk.rows(os.path.join(station, "ProjData.mdb"), "select 车牌号 from 数据表")
    if passages != [(PLATE,)]:
        raise Failure(f"{when}: 数据表 holds {passages!r}")
    with open(os.path.join(station, "logs", "wharftoll.log"), encoding="utf-8") as f:
        text = f.read()
    if "made at the first start" not in text or "tindrawopx" in text:
        raise Failure(f"{when}: the diagnostics log reads:\n{text}")


def check_package_files_untouched():
    """dpkg --verify: no file of the packages changed; nothing of a station folder under /usr."""
    p = run("dpkg", "--verify", *PACKAGES, check=False)
    if p.returncode != 0 or p.stdout.strip():
        raise Failure(f"the installed files changed:\n{p.stdout}{p.stderr}")
    shipped = set()
    for package in PACKAGES:
        shipped |= set(run("dpkg-query", "-L", package).stdout.split("\n"))
    for folder in ["/usr/bin", "/usr/share/wharftoll", "/usr/share/wharftoll/templates"]:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name in ("Path.INI", "ProjData.mdb", "BakData", "images", "logs", "wharftoll.ini") \
                    or (folder != "/usr/bin" and path not in shipped):
                raise Failure(f"the program wrote {path}")


def test(desk, pyatspi, build_dir, work):
    debs = build_packages(build_dir, os.path.join(work, "packages"))
    check_contents(debs)

    started = time.monotonic()
    with open(MARKER, "w") as f:
        f.write(" ".join(PACKAGES) + "\n")
    try:
        dpkg("-i", *debs)
    except Failure as e:
        log(f"dpkg -i left dependencies to apt: {e}")
    run("apt-get", "-o", "DPkg::Lock::Timeout=600", "-f", "install", "-y", "-q",
        env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    log(f"installed in {time.monotonic() - started:.1f} s")
    not_installed = [p for p in PACKAGES if not installed(p)]
    if not_installed:
        raise Failure(f"not installed: {not_installed}")
    check_man_pages()

    home = os.path.join(work, "home")
    os.mkdir(home)
    command = desktop_command("/usr/share/applications/wharftoll.desktop")
    desktop_command("/usr/share/applications/wharftoll-dbrestore.desktop")
    log(f"the desktop entry starts {command}")
    station = run_station(desk, pyatspi, command, work, home)
    check_station(desk, station, "after the passage")
    check_package_files_untouched()

    dpkg("--purge", *PACKAGES)
    os.remove(MARKER)
    left = [p for p in PACKAGES if known(p)]
    if left or os.path.exists("/usr/bin/wharftoll") or os.path.exists("/usr/share/wharftoll"):
        raise Failure(f"the packages are not gone: {left}")
    check_station(desk, station, "after the removal")
    log("packages removed; the station folder and its data are still there")


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir, desk_dir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if os.geteuid() != 0:
        print("SKIP: installing the packages with dpkg needs root; run the tests as root to include this one",
              flush=True)
        return SKIP
    missing = [t for t in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "apt-get", "Xvfb", "xdotool", "dbus-run-session")
               if not shutil.which(t)]
    if missing:
        print(f"missing: {', '.join(missing)}; run scripts/install-deps.sh as root", file=sys.stderr)
        return 1

    if os.environ.get("WHARFTOLL_DESKTOP_BUS") != "inner":
        env = dict(os.environ, WHARFTOLL_DESKTOP_BUS="inner")
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), *argv[1:]],
                              env=env).returncode

    found = importlib.util.spec_from_file_location("test_desktop", os.path.join(desk_dir, "test_desktop.py"))
    desk = importlib.util.module_from_spec(found)
    found.loader.exec_module(desk)
    global Failure
    Failure = desk.Failure

    # Ended by CTest's timeout: the clean-up below still runs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    lock = open(LOCK_FILE, "w")
    log(f"waiting for {LOCK_FILE}")
    fcntl.flock(lock, fcntl.LOCK_EX)
    ours = False
    result = 1
    work = tempfile.mkdtemp(prefix="wharftoll-package-")
    os.chmod(work, 0o755)
    xvfb = None
    try:
        already = [p for p in PACKAGES if known(p)]
        if already and os.path.exists(MARKER):
            log(f"removing {already}, left by an interrupted run of this test")
            dpkg("--purge", *already)
            already = [p for p in PACKAGES if known(p)]
        if os.path.exists(MARKER) and not already:
            os.remove(MARKER)
        if already:
            print(f"SKIP: {', '.join(already)} already on this machine; the test installs and removes its own",
                  flush=True)
            result = SKIP
            return result
        ours = True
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
        desk.wait_for("the accessibility bus", lambda: pyatspi.Registry.getDesktop(0) is not None)
        test(desk, pyatspi, build_dir, work)
        result = 0
    except Failure as e:
        log(f"FAIL: {e}")
    finally:
        if ours:
            left = [p for p in PACKAGES if known(p)]
            if left:
                log(f"removing {left}")
                try:
                    dpkg("--purge", *left)
                    os.remove(MARKER)
                except Exception as e:  # noqa: BLE001 - said, and the run fails
                    log(f"FAIL: could not remove {left}: {e}")
                    result = 1
        if xvfb is not None:
            xvfb.terminate()
            try:
                xvfb.wait(30)
            except subprocess.TimeoutExpired:
                xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)
        lock.close()
    if result == 0:
        log("PASS")
    return result


class Failure(Exception):
    pass


if __name__ == "__main__":
    sys.exit(main(sys.argv))
