#!/usr/bin/env python3
"""Prints a new administrator password (first line) and its stored form
(second line): PBKDF2-HMAC-SHA256, 600,000 iterations, a random 16-byte
salt, as "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>", the form
the server checks logins against. The password holds a lower-case and an
upper-case letter, a digit and a sign, as the password change asks."""
import base64
import hashlib
import secrets
import string

ITERATIONS = 600000
SIGNS = "-_.!"
ALPHABET = string.ascii_letters + string.digits + SIGNS

while True:
    password = "".join(secrets.choice(ALPHABET) for _ in range(20))
    if (any(c.islower() for c in password) and any(c.isupper() for c in password)
            and any(c.isdigit() for c in password) and any(c in SIGNS for c in password)):
        break
salt = secrets.token_bytes(16)
digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, ITERATIONS, 32)
print(password)
print("pbkdf2-sha256$%d$%s$%s" % (ITERATIONS, base64.b64encode(salt).decode(), base64.b64encode(digest).decode()))
