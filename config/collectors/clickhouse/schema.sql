-- The OrvAdLog store, run on every shard: clickhouse-client --multiquery < schema.sql
--
-- records_shard holds each shard's part; records is the fleet's table, over every shard of the
-- orvadlog cluster, for writing and for queries. A record is named by its id, which the agent gives
-- each line it reads: the same id on both shards' copies of a retried batch, never the same id for
-- two lines. The sharding key is a hash of it, so that a repeat lands beside its first copy, where
-- ReplacingMergeTree drops it at the next merge; until then a query counts each record once only
-- with FINAL (or after OPTIMIZE TABLE orvadlog.records_shard FINAL on each shard).
--
-- time is the writer's date-time prefix in seconds, millisecond and utc_offset its remainder (this
-- server has no DateTime64); for a line that is not the layout, the time the central received it.
-- Day partitions: the retention script drops the old ones (this server has no TTL).
CREATE DATABASE IF NOT EXISTS orvadlog;

CREATE TABLE IF NOT EXISTS orvadlog.records_shard
(
    id UUID,
    host String,
    file String,
    time DateTime,
    millisecond UInt16,
    utc_offset String,
    module String,
    pid String,
    tid String,
    level Enum8('' = 0, 'Information' = 1, 'Warning' = 2, 'Error' = 3),
    message String,
    parsed UInt8
)
ENGINE = ReplacingMergeTree()
PARTITION BY toYYYYMMDD(time)
ORDER BY (host, time, id);

CREATE TABLE IF NOT EXISTS orvadlog.records AS orvadlog.records_shard
ENGINE = Distributed(orvadlog, orvadlog, records_shard, cityHash64(toString(id)));
