#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs from another folder,
# as a user of the package would: both find their data, and a file in the user's own folder
# (XDG data home) takes the shipped one's place.
set -euo pipefail
build="$1"
cmake="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" || fail "cmake --install"

for f in bin/talvo-cli bin/talvo-tools share/talvo-tools/String.ini share/talvo-tools/TabSheet.ini \
  share/talvo-tools/LogSetting.dat share/talvo-tools/OEMMapping.ini share/talvo-tools/CIDTable.ini \
  share/talvo-tools/HWReg.ini share/talvo-tools/QN5870_FW100/DgISP_VendorCmd.bin \
  share/applications/talvo-tools.desktop share/icons/hicolor/scalable/apps/talvo-tools.svg \
  share/man/man1/talvo-cli.1 share/man/man1/talvo-tools.1; do
  [ -s "$tmp/usr/$f" ] || fail "$f was not installed"
done
grep -q 'Run on the simulated drive farm' "$tmp/usr/share/man/man1/talvo-cli.1" || fail "the manual page lacks the options"
grep -q 'cap_sys_rawio' "$tmp/usr/share/man/man1/talvo-tools.1" || fail "no raw-access section"

export HOME="$tmp/home"
unset XDG_DATA_HOME TALVO_HOME
mkdir -p "$HOME" "$tmp/elsewhere"
cd "$tmp/elsewhere"

# The installed command line sees the same drives as the one in the build folder: identification
# needs the shipped packages, OEMMapping.ini and String.ini.
"$tmp/usr/bin/talvo-cli" --sim scan >installed.txt 2>installed.err || fail "installed scan"
"$build/bin/talvo-cli" --sim scan >built.txt 2>built.err || fail "build-folder scan"
diff -u built.txt installed.txt || fail "the installed scan differs"
grep -q "can't open" installed.err && fail "missing data: $(cat installed.err)"
grep -q 'Code Mode' installed.txt || fail "no drive was identified"
[ -d "$HOME/.local/share/talvo-tools" ] || fail "no user folder"

# A page read that loads a diagnostic package from the shipped files.
"$tmp/usr/bin/talvo-cli" --sim info --page "Smart Data" >smart.txt 2>smart.err ||
  fail "installed info: $(cat smart.err)"

# The user's own CIDTable.ini wins over the shipped one.
cat >"$HOME/.local/share/talvo-tools/CIDTable.ini.new" <<'INI'
[Setting]
UnitSize=1
TotalUnitNum=1

[Item_0]
ItemDesc=Lab Override Item
ItemUnitOffset=0
ItemUnitNum=4
INI
mv -f "$HOME/.local/share/talvo-tools/CIDTable.ini.new" "$HOME/.local/share/talvo-tools/CIDTable.ini"
"$tmp/usr/bin/talvo-cli" --sim info --page "CID Option" >cid.txt 2>cid.err || fail "CID Option"
grep -q 'Lab Override Item' cid.txt || fail "the user's CIDTable.ini was not read"
grep -q 'Option Block Signature' cid.txt && fail "the shipped CIDTable.ini was read"
grep -q 'Option Block Signature' "$tmp/usr/share/talvo-tools/CIDTable.ini" ||
  fail "the shipped file was changed"

# The installed window starts on the simulated drives from here and grabs itself.
QT_QPA_PLATFORM=offscreen "$tmp/usr/bin/talvo-tools" --simulate --screenshot shot.png \
  >gui.out 2>gui.err || fail "installed window: $(cat gui.err)"
[ -s shot.png ] || fail "no screenshot"
grep -qi 'cannot\|not found\|fail' gui.err && fail "the window reported: $(cat gui.err)"

echo "installed programs found their data"
