#!/usr/bin/env bash
# Writes the sample's profile to standard output: the demo user, SOUP for
# every direction, and the sample packet's areas in the folder given.
set -euo pipefail
areas=$1
cat <<INI
[common]
name = s "Demo User"
iAddress = s "demo@example.org"
fAddress = s "2:240/1.5"
log = s "Quorvane.log"
importMail = i 1
importNews = i 1
exportMail = i 1
exportNews = i 1

[areas]
emailName = s "Email"
emailPath = s "$areas/email"
areas = i 2
area1name = s "alt.test"
area1path = s "$areas/alt.test"
area2name = s "comp.misc"
area2path = s "$areas/comp.misc"
INI
