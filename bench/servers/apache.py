"""Apache httpd with the event MPM, mod_cgid for CGI, sendfile, no keep-alive."""
from servers.server import Server, as_root

MODULES = "/usr/lib/apache2/modules"


class Apache(Server):
    name = "apache"
    # Enough threads for every connection of the curve's largest load, in
    # processes started up front and never retired during a run.
    THREADS_PER_CHILD = 64
    CHILDREN = 16

    def command(self):
        w, h = self.work, self.html
        modules = ["mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                   "mime", "cgid"]
        loads = "".join(f"LoadModule {m}_module {MODULES}/mod_{m}.so\n" for m in modules)
        user = "User www-data\nGroup www-data\n" if as_root() else ""
        threads = self.THREADS_PER_CHILD * self.CHILDREN
        conf = self.write_config("apache.conf", f"""{loads}{user}
ServerName 127.0.0.1
Listen 127.0.0.1:{self.port}
PidFile {w}/apache.pid
DefaultRuntimeDir {w}
ScriptSock {w}/apache-cgid.sock
ErrorLog {w}/apache-error.log
LogFormat "%h %l %u %t \\"%r\\" %>s %b" common
CustomLog {w}/apache-access.log common
TypesConfig /etc/mime.types
KeepAlive Off
EnableSendfile On
StartServers {self.CHILDREN}
ServerLimit {self.CHILDREN}
ThreadsPerChild {self.THREADS_PER_CHILD}
ThreadLimit {self.THREADS_PER_CHILD}
MaxRequestWorkers {threads}
MinSpareThreads {self.THREADS_PER_CHILD}
MaxSpareThreads {threads}
MaxConnectionsPerChild 0
DocumentRoot {h}
<Directory />
    Require all denied
</Directory>
<Directory {h}>
    Options +ExecCGI
    AddHandler cgi-script .exe
    Require all granted
</Directory>
<Directory {h}/auth>
    AuthType Basic
    AuthName bench
    AuthUserFile {w}/htpasswd
    Require valid-user
</Directory>
""")
        return ["apache2", "-f", conf, "-DFOREGROUND"]
