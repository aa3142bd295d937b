"""nginx: one worker per server processor, sendfile, no keep-alive."""
from servers.server import Server


class Nginx(Server):
    name = "nginx"

    def command(self):
        conf = self.write_config("nginx.conf", f"""
worker_processes {len(self.cpus)};
daemon off;
master_process on;
pid {self.work}/nginx.pid;
error_log {self.work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    include /etc/nginx/mime.types;
    access_log {self.work}/nginx-access.log;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 0;
    client_body_temp_path {self.work}/nginx-body;
    proxy_temp_path {self.work}/nginx-proxy;
    fastcgi_temp_path {self.work}/nginx-fastcgi;
    uwsgi_temp_path {self.work}/nginx-uwsgi;
    scgi_temp_path {self.work}/nginx-scgi;
    server {{
        listen 127.0.0.1:{self.port};
        root {self.html};
        location /auth/ {{
            auth_basic "bench";
            auth_basic_user_file {self.work}/htpasswd;
        }}
    }}
}}
""")
        return ["nginx", "-p", self.work, "-c", conf]

    def unsupported(self, row):
        if row.kind == "cgi":
            return "nginx runs no CGI programs (FastCGI and others only)"
        return super().unsupported(row)
