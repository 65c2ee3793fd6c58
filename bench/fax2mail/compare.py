# Compares two Maildirs written by the fax2mail benchmark: the same
# messages (From, To's display name, Subject, attachment name, type and
# bytes), in any order. Prints "equal N" or what differs; exit status 1 then.
import collections
import email
import email.policy
import hashlib
import mailbox
import sys


def summary(folder):
    out = collections.Counter()
    box = mailbox.Maildir(folder, create=False)
    for key in box.keys():
        m = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
        for p in m.iter_attachments():
            data = p.get_payload(decode=True)
            out[(str(m['From']), m['To'].addresses[0].display_name, str(m['Subject']),
                 p.get_filename(), p.get_content_type(), hashlib.sha256(data).hexdigest())] += 1
    return out


ours, theirs = summary(sys.argv[1]), summary(sys.argv[2])
if ours == theirs:
    print('equal', sum(ours.values()))
    sys.exit(0)
print('differ: only ours', list((ours - theirs).items())[:3], 'only theirs',
      list((theirs - ours).items())[:3])
sys.exit(1)
