#!/usr/bin/python3
"""A scripted cloud service for the tests: the account interface ("pin",
"user-account/email", "pin/revoke") and the directory interface
("phonebook/md5", "phonebook/xml") over HTTPS on 127.0.0.1.

Enciphered texts are read and written with the openssl command
(aes-128-ecb, PKCS#7, Base64), so the client's cipher is checked against an
independent implementation. The script is a JSON file read again for every
request; every request is appended to the log file as one JSON line.

usage: cloud_service.py PORT CERT KEY SCRIPT LOG
"""
import http.server
import json
import ssl
import subprocess
import sys
import urllib.parse
from xml.sax.saxutils import escape


def openssl(key, data, decrypt):
    args = ["openssl", "enc", "-aes-128-ecb", "-K", key.encode().hex(), "-nosalt", "-base64", "-A"]
    if decrypt:
        args.insert(2, "-d")
    done = subprocess.run(args, input=data.encode(), capture_output=True)
    return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, code, message):
        self.reply(200, "<Result><Code>%s</Code><Message>%s</Message></Result>" % (code, escape(message)))

    def handle_any(self, method):
        script = json.load(open(sys.argv[4]))
        key = script["key"]
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path.lstrip("/")
        query = urllib.parse.parse_qs(parsed.query)
        body = ""
        if method == "POST":
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode()
        form = urllib.parse.parse_qs(body)
        entry = {"method": method, "path": path, "query": parsed.query, "body": body}
        fail = script.get("fail", {}).get(path)
        plain = None
        if path == "pin":
            plain = openssl(key, query.get("pin", [""])[0], True)
        elif path == "user-account/email":
            plain = openssl(key, query.get("phone", [""])[0], True)
        elif form.get("password"):
            entry["password"] = openssl(key, form["password"][0], True)
        entry["plain"] = plain
        with open(sys.argv[5], "a") as log:
            log.write(json.dumps(entry) + "\n")
        if fail:
            return self.reply(fail, "failed")
        fields = dict(urllib.parse.parse_qsl(plain or ""))
        if path == "pin":
            account = script.get("pins", {}).get(fields.get("Pin", ""))
            if account is None:
                return self.error(404, "The PIN is not valid.")
            return self.reply(200, "<Account><username>%s</username><password>%s</password>"
                              "<EmailList><email>%s</email></EmailList></Account>" % (
                                  account["username"], openssl(key, account["password"], False),
                                  openssl(key, account["email"], False)))
        if path == "user-account/email":
            email = script.get("emails", {}).get(fields.get("Phone", ""))
            if email is None:
                return self.error(404, "No such number.")
            return self.reply(200, "<EmailList><email>%s</email></EmailList>" % openssl(key, email, False))
        if path == "pin/revoke":
            return self.reply(200, "<Revoked/>")
        passwords = script.get("passwords", {})
        user = form.get("username", [""])[0]
        if passwords.get(user) != entry.get("password"):
            return self.error(401, "Wrong account.")
        if path == "phonebook/md5":
            return self.reply(200, "<Md5>%s</Md5>" % script.get("md5", ""))
        if path == "phonebook/xml":
            rows = "".join("<directoryDetails>%s</directoryDetails>" % "".join(
                "<%s>%s</%s>" % (k, escape(v), k) for k, v in row.items()) for row in script.get("directory", []))
            return self.reply(200, "<Enterprise><enterpriseDirectory>%s</enterpriseDirectory></Enterprise>" % rows)
        self.reply(404, "not found")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
