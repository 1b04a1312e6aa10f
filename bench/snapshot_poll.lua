-- wrk script of the snapshot benchmark: one path polled with the host and
-- access key a page of ours would send, and If-None-Match when a tag is
-- given; the summary comes out as one line that snapshot_bench reads.
wrk.method = "GET"
wrk.path = os.getenv("VINTOR_PATH") or "/api/state"
wrk.headers["Host"] = "127.0.0.1:47322"
wrk.headers["X-Key"] = os.getenv("VINTOR_KEY") or ""
local tag = os.getenv("VINTOR_TAG") or ""
if tag ~= "" then wrk.headers["If-None-Match"] = tag end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("POLL requests=%d bytes=%d errors=%d status=%d\n", summary.requests, summary.bytes,
    e.connect + e.read + e.write + e.timeout, e.status))
end
