#!/usr/bin/env bash
# The demo web service: nginx serving the demo page's news, server status and
# update archive on the loopback address, in the foreground, with its
# configuration, logs and temporary files under WORKDIR (nothing of the
# system's nginx set-up is used).
#
#   serve.sh PORT WORKDIR [DOCROOT]
#
# DOCROOT defaults to <repository>/build/demo, where the build puts news.json,
# status.json and update.zip. The service runs until it gets SIGTERM or
# SIGINT (a fast, clean stop) or SIGQUIT (a graceful one); the caller waits
# for the port to accept connections to know it is up.
#
# ZUMRA_DEMO_WEB_RATE (an nginx rate such as 32k) slows the update archive
# down, so a player sees the progress bar move.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 PORT WORKDIR [DOCROOT]" >&2
  exit 64
fi
port=$1
if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "$0: not a port: $port" >&2
  exit 64
fi
mkdir -p "$2"
work=$(cd "$2" && pwd)
root=${3:-$here/../../build/demo}
if [ ! -d "$root" ]; then
  echo "$0: no such folder to serve: $root (build the project first)" >&2
  exit 66
fi
root=$(cd "$root" && pwd)
case $work$root in *'"'*|*'$'*|*'\'*)
  echo "$0: folder names with quotes, dollars or backslashes are not supported" >&2; exit 64 ;;
esac
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$nginx" ]; then
  echo "$0: nginx is not installed (apt-get install nginx-light)" >&2
  exit 69
fi

rate=${ZUMRA_DEMO_WEB_RATE:-}
update_location=""
if [ -n "$rate" ]; then
  if ! [[ $rate =~ ^[0-9]+[kKmM]?$ ]]; then
    echo "$0: not a rate: $rate (bytes per second, e.g. 32k)" >&2
    exit 64
  fi
  update_location="location = /update.zip { limit_rate $rate; }"
fi

mkdir -p "$work/logs" "$work/tmp"
# Temporary-file folders only for the modules this nginx has.
built=$("$nginx" -V 2>&1)
temp_paths="client_body_temp_path \"$work/tmp/body\";"
for m in proxy fastcgi uwsgi scgi; do
  case $built in *--without-http_${m}_module*) ;; *) temp_paths+=" ${m}_temp_path \"$work/tmp/$m\";" ;; esac
done

# One process and no change of user: it runs as whoever starts it.
cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid "$work/nginx.pid";
error_log stderr warn;
events { worker_connections 64; }
http {
  access_log "$work/logs/access.log";
  $temp_paths
  types {
    application/json json;
    application/zip zip;
    text/plain txt;
    text/html html;
  }
  default_type application/octet-stream;
  sendfile on;
  server_tokens off;
  server {
    listen 127.0.0.1:$port;
    server_name localhost;
    root "$root";
    charset utf-8;
    charset_types application/json text/plain;
    add_header Cache-Control no-store;
    location / { }
    $update_location
  }
}
CONF

echo "demo web service: $root on http://127.0.0.1:$port/" >&2
exec "$nginx" -p "$work/" -c "$work/nginx.conf" -e stderr
