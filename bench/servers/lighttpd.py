"""lighttpd with mod_cgi and mod_auth, no keep-alive."""
from servers.server import Server


class Lighttpd(Server):
    name = "lighttpd"

    def command(self):
        conf = self.write_config("lighttpd.conf", f"""
server.document-root = "{self.html}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.errorlog = "{self.work}/lighttpd-error.log"
server.modules = ("mod_access", "mod_auth", "mod_authn_file", "mod_cgi", "mod_accesslog")
accesslog.filename = "{self.work}/lighttpd-access.log"
server.max-keep-alive-requests = 0
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
cgi.assign = (".exe" => "")
auth.backend = "htpasswd"
auth.backend.htpasswd.userfile = "{self.work}/htpasswd"
auth.require = ("/auth/" => ("method" => "basic", "realm" => "bench", "require" => "valid-user"))
""")
        return ["lighttpd", "-D", "-f", conf]
