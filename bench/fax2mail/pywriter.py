# The anchor of the fax2mail benchmark: Python's email and mailbox.Maildir
# write the same messages from the exported page-image files. The manifest
# holds one line per document: file, sender text, number, attachment name
# (tab-separated). Each "go DIR" line on stdin writes every message into the
# Maildir DIR and answers "done N".
import email.headerregistry
import email.message
import email.utils
import getpass
import mailbox
import sys
import time

manifest = [line.rstrip('\n').split('\t') for line in open(sys.argv[1], encoding='utf-8')]
files = {path: open(path, 'rb').read() for path, _, _, _ in manifest}
user = getpass.getuser()

for command in sys.stdin:
    verb, _, folder = command.strip().partition(' ')
    if verb != 'go':
        break
    box = mailbox.Maildir(folder, create=True)
    n = 0
    for path, sender, number, name in manifest:
        m = email.message.EmailMessage()
        m['From'] = email.headerregistry.Address(sender, addr_spec=(number or 'unknown') + '@fax')
        m['To'] = email.headerregistry.Address('Orvella', addr_spec=user + '@localhost')
        m['Subject'] = 'Fax'
        m['Date'] = email.utils.formatdate(time.time())
        m['Message-ID'] = email.utils.make_msgid(domain='fax')
        m.add_attachment(files[path], maintype='image', subtype='tiff', filename=name)
        box.add(m)
        n += 1
    print('done', n, flush=True)
