#!/bin/sh
# Google Chrome for the tests, installed as
# <ProgramFiles>/Google/Chrome/Application/chrome.exe: appends its arguments
# to the file FAKE_CHROME_LOG (one a line, then an empty line) and shows the
# page in Debian's chromium, headless, with every host but 127.0.0.1
# unresolvable. chromium ends once the page has loaded; so does this window.
for a in "$@"; do printf '%s\n' "$a"; done >> "${FAKE_CHROME_LOG:-/dev/null}"
echo >> "${FAKE_CHROME_LOG:-/dev/null}"
exec chromium --headless=new --no-sandbox --dump-dom \
  --host-resolver-rules="MAP * ~NOTFOUND , EXCLUDE 127.0.0.1" "$@" >/dev/null 2>&1
