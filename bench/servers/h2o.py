"""h2o: one event-loop thread per server processor, files and its mruby
Basic authentication handler."""
from servers.server import Server, as_root


class H2o(Server):
    name = "h2o"

    def command(self):
        user = "user: nobody\n" if as_root() else ""
        # Its Basic authentication handler is given SHA-1 hashes (see bench_site).
        # h2o 2.2 has no setting that turns keep-alive off; the loads ask for
        # the close, so it closes after every response as the others do.
        conf = self.write_config("h2o.conf", f"""{user}num-threads: {len(self.cpus)}
max-connections: 4096
error-log: {self.work}/h2o-error.log
access-log: {self.work}/h2o-access.log
listen:
  host: 127.0.0.1
  port: {self.port}
hosts:
  default:
    paths:
      /auth:
        mruby.handler: |
          require "htpasswd.rb"
          Htpasswd.new("{self.work}/htpasswd-sha1", "bench")
        file.dir: {self.html}/auth
      /:
        file.dir: {self.html}
""")
        return ["h2o", "-c", conf]

    def unsupported(self, row):
        if row.kind == "cgi":
            return "h2o runs CGI programs only behind its Perl FastCGI bridge, not as CGI"
        return super().unsupported(row)
