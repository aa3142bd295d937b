"""mini_httpd with its CGI pattern; it forks a process per connection."""
import os

from servers.server import Server


class MiniHttpd(Server):
    name = "mini_httpd"

    def command(self):
        return ["mini_httpd", "-D", "-p", str(self.port), "-h", "127.0.0.1", "-d", self.html,
                "-c", "**.exe", "-l", os.path.join(self.work, "mini_httpd-access.log"),
                "-i", os.path.join(self.work, "mini_httpd.pid")]
