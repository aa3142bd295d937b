"""The servers measured, in the order of the report's columns."""
from servers.apache import Apache
from servers.h2o import H2o
from servers.korvane import Korvane
from servers.lighttpd import Lighttpd
from servers.mini_httpd import MiniHttpd
from servers.nginx import Nginx

PEERS = [Nginx, H2o, Apache, Lighttpd, MiniHttpd]
NAMES = ["korvane"] + [p.name for p in PEERS]
