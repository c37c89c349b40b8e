# Shared by tests/cluster/run.sh and bench/cluster_read.sh: a throwaway PostgreSQL cluster and
# nginx, each with its own files under $work, on 127.0.0.1 only. Source it with $work set;
# cluster_cleanup stops what was started (call it from an EXIT trap).

# The newest PostgreSQL installed, as the tests' own cluster helper picks it (ORVO_PG_BINDIR wins).
pg_bin="${ORVO_PG_BINDIR:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}"
pg_started=""
nginx_dirs=()

# Exits with 77 (CTest's skip) when a tool is missing.
cluster_need() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "$tool" ]; then
            echo "SKIP: needs $tool (scripts/setup.sh)"
            exit 77
        fi
    done
}

# Whether the server takes --database (the PostgreSQL index).
# (The whole text first: grep -q would end the pipe early, and pipefail count that.)
server_has_database() {
    local help
    help="$("$1" --help 2>/dev/null)" || true
    [[ "$help" == *--database* ]]
}

# PostgreSQL on a Unix socket only (listen_addresses=''), database "orvo"; sets $database_url.
# initdb refuses to run as root: the cluster belongs to the postgres user.
pg_start() {
    mkdir -p "$work/pg/data" "$work/pg/sock"
    chmod 755 "$work" "$work/pg"
    if [ "$(id -u)" = 0 ]; then
        chown postgres "$work/pg/data" "$work/pg/sock"
        as_pg=(runuser -u postgres --)
    else
        as_pg=()
    fi
    "${as_pg[@]}" "$pg_bin/initdb" -D "$work/pg/data" -A trust -U postgres >"$work/pg/initdb.log" 2>&1
    "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -w -l "$work/pg/sock/log" \
        -o "-k $work/pg/sock -c listen_addresses='' -c max_connections=100 -c fsync=off" start \
        >/dev/null
    pg_started=1
    "${as_pg[@]}" "$pg_bin/createdb" -h "$work/pg/sock" -U postgres orvo
    database_url="postgresql:///orvo?host=$work/pg/sock&user=postgres"
}

# nginx in front of the servers on the given ports: proxy_next_upstream asks the next server
# when one refuses, breaks the connection or does not answer in time (reads are idempotent;
# an upload is never sent twice by the proxy). Sets $retry_bound: the longest a read can take
# to move to the other server. nginx_start NAME LISTEN_PORT SERVER_PORT...: files in $work/NAME.
nginx_start() {
    local dir="$work/$1" listen="$2"
    shift 2
    local upstreams="" port
    for port in "$@"; do
        upstreams+="        server 127.0.0.1:$port max_fails=1 fail_timeout=2s;"$'\n'
    done
    mkdir -p "$dir/tmp"
    chmod 755 "$work" "$dir"
    chmod 777 "$dir/tmp" # the worker may run as nobody
    cat >"$dir/nginx.conf" <<CONF
worker_processes ${nginx_workers:-2};
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $dir/tmp;
    proxy_temp_path $dir/tmp;
    fastcgi_temp_path $dir/tmp;
    uwsgi_temp_path $dir/tmp;
    scgi_temp_path $dir/tmp;
    upstream catalogue {
$upstreams        keepalive 64;
        keepalive_timeout 8s;
    }
    server {
        listen 127.0.0.1:$listen;
        client_max_body_size 200m;
        location / {
            proxy_pass http://catalogue;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host \$http_host;
            proxy_set_header X-Forwarded-For \$remote_addr;
            proxy_connect_timeout 1s;
            proxy_read_timeout 10s;
            proxy_next_upstream error timeout http_502 http_503;
            proxy_next_upstream_tries 2;
            proxy_next_upstream_timeout 3s;
        }
    }
}
CONF
    nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log"
    nginx_dirs+=("$dir")
    retry_bound=3
}

cluster_cleanup() {
    local dir
    for dir in "${nginx_dirs[@]}"; do
        [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
    done
    if [ -n "$pg_started" ]; then
        "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -m immediate stop >/dev/null 2>&1 || true
    fi
}
