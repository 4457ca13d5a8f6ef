SELECT host, count() AS errors, min(time) AS first, max(time) AS last
FROM orvadlog.records FINAL
WHERE level = 'Error' AND time >= now() - INTERVAL 1 HOUR
GROUP BY host
ORDER BY errors DESC, host
