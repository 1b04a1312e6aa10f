-- wrk script of the load benchmark: every connection polls the state with
-- the host and access key a page of ours would send, and the summary comes
-- out as one line that load_bench reads.
wrk.method = "GET"
wrk.path = "/api/state"
wrk.headers["Host"] = "127.0.0.1:47322"
wrk.headers["X-Key"] = os.getenv("VINTOR_KEY")

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "LOAD requests=%d bytes=%d connect=%d read=%d write=%d status=%d timeout=%d p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
    summary.requests, summary.bytes, e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
