#!/usr/bin/env bash
# Brings the application's catalogues (resources/translations/QuillisVideo_*.ts) and the
# kit's (ZUI_*.ts) up to date with the sources' texts; translations already made are kept.
# The build compiles them.
#
# Adding a translated text: write it in the code with tr() (MainWindowDetail::Tr in the main
# window, ZTr(context, text) in the workflow), run this script, then give each new
# <message> of QuillisVideo_de.ts and QuillisVideo_fr.ts (ZUI_ for the kit) its
# <translation> (Qt Linguist, or by hand: drop type="unfinished"). The window test
# Untranslated_test lists every text of the task's pages still in English.
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
codes=(cs de en es fi fr it ja nb nl pl ru zh_CN zh_TW)
old=$(mktemp -d)
trap 'rm -rf "$old"' EXIT
ts=()
for c in "${codes[@]}"; do
  f="resources/translations/QuillisVideo_$c.ts"
  [[ -f "$f" ]] && cp "$f" "$old/"
  ts+=("$f")
done
# The main window's texts go through MainWindowDetail::Tr, in the "MainWindow" context;
# the workflow's messages and progress line through ZTr(context, text); of the engine, the
# message the window shows when detection leaves a picture out.
"$lupdate" -silent -no-obsolete -locations none -tr-function-alias tr+=Tr,translate+=ZTr -I src \
  src/ui/shell src/ui/settings src/ui/widgets src/ui/browser src/video \
  src/kernel/detect/FindPanorama.cpp -ts "${ts[@]}"
# The kit's dialogs have catalogues of their own.
zui=()
for c in "${codes[@]}"; do
  [[ -f "resources/translations/ZUI_$c.ts" ]] && zui+=("resources/translations/ZUI_$c.ts")
done
"$lupdate" -silent -no-obsolete -locations none -I src src/ui/kit -ts "${zui[@]}"
# lupdate files the calls written MainWindowDetail::Tr under that name: they go to
# "MainWindow", with the translations they had there.
python3 - "$old" "${ts[@]}" <<'PY'
import os, re, sys, html
old_dir, files = sys.argv[1], sys.argv[2:]
msg_re = re.compile(r'    <message>\n        <source>(.*?)</source>\n.*?    </message>\n', re.S)
ctx_re = re.compile(r'<context>\n    <name>(.*?)</name>\n(.*?)</context>\n', re.S)
for f in files:
    text = open(f, encoding='utf-8').read()
    before = {}
    prev = os.path.join(old_dir, os.path.basename(f))
    if os.path.exists(prev):
        for name, body in ctx_re.findall(open(prev, encoding='utf-8').read()):
            if name == 'MainWindow':
                for m in msg_re.finditer(body):
                    before[m.group(1)] = m.group(0)
    contexts = dict((n, b) for n, b in ctx_re.findall(text))
    if 'MainWindowDetail' not in contexts:
        continue
    main = contexts.get('MainWindow', '')
    have = set(m.group(1) for m in msg_re.finditer(main))
    for m in msg_re.finditer(contexts['MainWindowDetail']):
        if m.group(1) not in have:
            have.add(m.group(1))
            main += before.get(m.group(1), m.group(0))
    # Translations lupdate dropped with the messages it did not find under "MainWindow".
    main = msg_re.sub(lambda m: before.get(m.group(1), m.group(0)) if 'type="unfinished"' in m.group(0) else m.group(0), main)
    text = ctx_re.sub(lambda m: '' if m.group(1) == 'MainWindowDetail' else
                      ('<context>\n    <name>MainWindow</name>\n' + main + '</context>\n' if m.group(1) == 'MainWindow' else m.group(0)), text)
    open(f, 'w', encoding='utf-8').write(text)
PY
