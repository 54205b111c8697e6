-- Schema version 6: the count of each lane's passages per day of 进入时间 (passages without a time
-- under a NULL day), kept by statement triggers in the transaction of each change as 数据表_合计 is.
-- The station's list finds the day that holds its row k from these totals and reads within that
-- day, instead of stepping over k rows of the time index.
CREATE TABLE 数据表_日计 (
    lane integer NOT NULL,
    日 date,
    车次 bigint NOT NULL,
    UNIQUE NULLS NOT DISTINCT (lane, 日)
);

CREATE FUNCTION wharftoll_keep_day_counts() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
BEGIN
    -- One net change per lane and day: an update that keeps the day of every row writes nothing.
    IF TG_OP = 'INSERT' THEN
        INSERT INTO 数据表_日计 AS t (lane, 日, 车次)
        SELECT lane, 进入时间::date, count(*) FROM new_rows GROUP BY 1, 2
        ON CONFLICT (lane, 日) DO UPDATE SET 车次 = t.车次 + excluded.车次;
    ELSIF TG_OP = 'DELETE' THEN
        INSERT INTO 数据表_日计 AS t (lane, 日, 车次)
        SELECT lane, 进入时间::date, -count(*) FROM old_rows GROUP BY 1, 2
        ON CONFLICT (lane, 日) DO UPDATE SET 车次 = t.车次 + excluded.车次;
    ELSE
        INSERT INTO 数据表_日计 AS t (lane, 日, 车次)
        SELECT lane, 日, sum(n) FROM (
            SELECT lane, 进入时间::date AS 日, 1 AS n FROM new_rows
            UNION ALL
            SELECT lane, 进入时间::date, -1 FROM old_rows) d
        GROUP BY 1, 2 HAVING sum(n) <> 0
        ON CONFLICT (lane, 日) DO UPDATE SET 车次 = t.车次 + excluded.车次;
    END IF;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_keep_day_counts() FROM PUBLIC;

-- The rows the server holds already.
LOCK TABLE 数据表 IN SHARE MODE;
INSERT INTO 数据表_日计 (lane, 日, 车次) SELECT lane, 进入时间::date, count(*) FROM 数据表 GROUP BY 1, 2;

CREATE TRIGGER 数据表_日计_插入 AFTER INSERT ON 数据表 REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_keep_day_counts();
CREATE TRIGGER 数据表_日计_更新 AFTER UPDATE ON 数据表 REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_keep_day_counts();
CREATE TRIGGER 数据表_日计_删除 AFTER DELETE ON 数据表 REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_keep_day_counts();
GRANT SELECT ON 数据表_日计 TO wharftoll_readers;
