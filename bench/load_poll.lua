-- wrk script of the load benchmark: every connection polls the state with
-- the host and access key a page of ours would send, and with the tag of the
-- last snapshot it was sent, as the page does; with VINTOR_DELAY_MS set, each
-- connection waits that long between polls (the page's tick). The summary
-- comes out as one line that load_bench reads.
wrk.method = "GET"
wrk.path = "/api/state"
wrk.headers["Host"] = "127.0.0.1:47322"
wrk.headers["X-Key"] = os.getenv("VINTOR_KEY")
local pause = tonumber(os.getenv("VINTOR_DELAY_MS") or "0")
local tag = nil

function request()
  if tag then wrk.headers["If-None-Match"] = tag end
  return wrk.format()
end

function response(status, headers, body)
  local t = headers["ETag"] or headers["Etag"] or headers["etag"]
  if status == 200 and t then tag = t end
end

if pause > 0 then
  function delay() return pause end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "LOAD requests=%d bytes=%d connect=%d read=%d write=%d status=%d timeout=%d p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
    summary.requests, summary.bytes, e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
