-- Schema version 1 of the station server: every lane's rows keyed by (lane, lane-local id), what each
-- lane has sent (its outbox sequence numbers), conflicts and quarantine for the administrator, the
-- lane roles and the row-level security that keeps each lane to its own rows.
CREATE EXTENSION IF NOT EXISTS pg_trgm;

-- The lanes of the station and the role each connects as.
CREATE TABLE lanes (
    lane integer PRIMARY KEY CHECK (lane BETWEEN 1 AND 99),
    role name NOT NULL UNIQUE,
    added_at timestamptz NOT NULL DEFAULT now()
);

-- The tables a lane sends, with the column that holds its lane-local id.
CREATE TABLE sync_tables (
    tbl text PRIMARY KEY,
    key_column text NOT NULL
);
INSERT INTO sync_tables VALUES
 ('数据表', 'id'), ('缴费记录表', '编号'), ('上班表', '编号'), ('结算表', '编号'), ('日志表', 'id'), ('月卡表', '编号');

-- The station's tables, one row per (lane, lane-local id); seq is the lane's outbox number of the
-- last change applied to the row.
CREATE TABLE 数据表 (
    lane integer NOT NULL,
    ID bigint NOT NULL,
    ID卡号 text, 车牌号 text, 车辆类型 text, 车型费用 double precision, 超重额度 double precision,
    超重费用 double precision, 总收费额 double precision, 备注 text, 进入时间 timestamp(0), 图标 text,
    操作员 text, 离开时间 timestamp(0), 总额 double precision, 免收金额 double precision, 车主电话 text,
    车主名字 text, 车主证件 text, 车位信息 text, 车属单位 text, 放行员 text, 录入员 text, 日价 bigint,
    时价 double precision, 基价 bigint, 天数 bigint,
    seq bigint NOT NULL,
    PRIMARY KEY (lane, ID)
);
CREATE INDEX 数据表_进入时间 ON 数据表 (进入时间);
CREATE INDEX 数据表_操作员_进入时间 ON 数据表 (操作员, 进入时间);
CREATE INDEX 数据表_车牌号_trgm ON 数据表 USING gin (lower(车牌号) gin_trgm_ops);
CREATE INDEX 数据表_ID卡号_trgm ON 数据表 USING gin (lower(ID卡号) gin_trgm_ops);

CREATE TABLE 缴费记录表 (
    lane integer NOT NULL,
    编号 bigint NOT NULL,
    卡号 text, 车牌号 text, 车辆类型 text, 车主名 text, 月费 double precision, 操作员 text,
    缴费时间 timestamp(0), 到期时间 timestamp(0),
    seq bigint NOT NULL,
    PRIMARY KEY (lane, 编号)
);
CREATE TABLE 上班表 (
    lane integer NOT NULL,
    编号 bigint NOT NULL,
    操作员 text, 上班时间 timestamp(0), 下班时间 timestamp(0),
    seq bigint NOT NULL,
    PRIMARY KEY (lane, 编号)
);
CREATE TABLE 结算表 (
    lane integer NOT NULL,
    编号 bigint NOT NULL,
    时间 timestamp(0), 结算员 text, 起时 timestamp(0), 止时 timestamp(0), 收费次数 bigint, 总额 double precision,
    seq bigint NOT NULL,
    PRIMARY KEY (lane, 编号)
);
CREATE TABLE 日志表 (
    lane integer NOT NULL,
    ID bigint NOT NULL,
    操作员 text, 操作 text, 时间 timestamp(0),
    seq bigint NOT NULL,
    PRIMARY KEY (lane, ID)
);
CREATE TABLE 月卡表 (
    lane integer NOT NULL,
    编号 bigint NOT NULL,
    卡号 text, 车牌号 text, 车辆类型 text, 车主名 text, 电话 text, 月费 double precision,
    注册时间 timestamp(0), 缴费时间 timestamp(0), 到期时间 timestamp(0),
    seq bigint NOT NULL,
    PRIMARY KEY (lane, 编号)
);
CREATE INDEX 月卡表_卡号 ON 月卡表 (lower(卡号));

-- The count and the sum of 总收费额 of each lane's passages, kept by statement triggers in the
-- transaction of each change, so that the station's count and total are read at once instead of by
-- a scan of every passage.
CREATE TABLE 数据表_合计 (
    lane integer PRIMARY KEY,
    车次 bigint NOT NULL DEFAULT 0,
    总收费额 numeric NOT NULL DEFAULT 0
);
CREATE FUNCTION wharftoll_keep_totals() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
BEGIN
    IF TG_OP IN ('INSERT', 'UPDATE') THEN
        INSERT INTO 数据表_合计 AS t (lane, 车次, 总收费额)
        SELECT lane, count(*), coalesce(sum(总收费额::numeric), 0) FROM new_rows GROUP BY lane
        ON CONFLICT (lane) DO UPDATE SET 车次 = t.车次 + excluded.车次, 总收费额 = t.总收费额 + excluded.总收费额;
    END IF;
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        INSERT INTO 数据表_合计 AS t (lane, 车次, 总收费额)
        SELECT lane, -count(*), -coalesce(sum(总收费额::numeric), 0) FROM old_rows GROUP BY lane
        ON CONFLICT (lane) DO UPDATE SET 车次 = t.车次 + excluded.车次, 总收费额 = t.总收费额 + excluded.总收费额;
    END IF;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_keep_totals() FROM PUBLIC;
CREATE TRIGGER 数据表_合计_插入 AFTER INSERT ON 数据表 REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_keep_totals();
CREATE TRIGGER 数据表_合计_更新 AFTER UPDATE ON 数据表 REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_keep_totals();
CREATE TRIGGER 数据表_合计_删除 AFTER DELETE ON 数据表 REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_keep_totals();

-- A monthly card number issued at two lanes while they were apart: held as a conflict for the
-- administrator (the lanes cannot see each other's rows; the check runs as the schema's owner).
CREATE FUNCTION wharftoll_card_conflicts() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
BEGIN
    INSERT INTO conflicts (lane, kind, tbl, row_id, seq, stored, incoming)
    SELECT n.lane, 'card-number', '月卡表', n.编号, n.seq, to_jsonb(o) - 'seq', to_jsonb(n) - 'seq'
      FROM new_rows n JOIN 月卡表 o ON lower(o.卡号) = lower(n.卡号) AND o.lane <> n.lane
     WHERE coalesce(n.卡号, '') <> ''
    ON CONFLICT DO NOTHING;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_card_conflicts() FROM PUBLIC;
CREATE TRIGGER 月卡表_卡号冲突_插入 AFTER INSERT ON 月卡表 REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_card_conflicts();
CREATE TRIGGER 月卡表_卡号冲突_更新 AFTER UPDATE ON 月卡表 REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_card_conflicts();

-- Every change a lane has sent, by its outbox number: a change sent again is known by its number and
-- the digest of its content.
CREATE TABLE received (
    lane integer NOT NULL,
    seq bigint NOT NULL,
    tbl text NOT NULL,
    row_id bigint NOT NULL,
    op char(1) NOT NULL CHECK (op IN ('I', 'U', 'D')),
    digest text NOT NULL,
    received_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (lane, seq)
);
-- The highest outbox number each lane has sent and when it last sent; the row is locked for the
-- length of a batch, so that two uploaders of one lane take turns.
CREATE TABLE lane_progress (
    lane integer PRIMARY KEY,
    last_seq bigint NOT NULL DEFAULT 0,
    last_upload timestamptz
);
-- Rows a lane deleted, so that a late copy of an older change cannot bring them back.
CREATE TABLE tombstones (
    lane integer NOT NULL,
    tbl text NOT NULL,
    row_id bigint NOT NULL,
    seq bigint NOT NULL,
    PRIMARY KEY (lane, tbl, row_id)
);
-- Held for the administrator, never applied silently:
--   resent-different  an outbox number sent again with another content (a lane file put back from a backup)
--   id-reused         a new row with a lane-local id the server holds already
--   gap               outbox numbers missing before a batch
--   card-number       a monthly card number issued at two lanes
CREATE TABLE conflicts (
    id bigserial PRIMARY KEY,
    lane integer NOT NULL,
    kind text NOT NULL,
    tbl text,
    row_id bigint,
    seq bigint,
    stored jsonb,
    incoming jsonb,
    detected_at timestamptz NOT NULL DEFAULT now(),
    resolved_at timestamptz,
    UNIQUE (lane, kind, seq)
);
-- Changes the server refused, with its reason; the lane's queue goes on past them.
CREATE TABLE quarantine (
    id bigserial PRIMARY KEY,
    lane integer NOT NULL,
    seq bigint NOT NULL,
    tbl text NOT NULL,
    row_id bigint NOT NULL,
    op char(1) NOT NULL,
    payload jsonb,
    reason text NOT NULL,
    received_at timestamptz NOT NULL DEFAULT now(),
    UNIQUE (lane, seq)
);

-- Lanes write as roles of the group wharftoll_lanes; the administrators and the web view read as
-- members of wharftoll_readers.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'wharftoll_lanes') THEN
        CREATE ROLE wharftoll_lanes NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'wharftoll_readers') THEN
        CREATE ROLE wharftoll_readers NOLOGIN;
    END IF;
END
$$;

-- The lane of the role connected; null for any other role. Every function of the schema searches
-- public before pg_temp, so that a lane's own temporary table named "lanes" cannot stand in for the
-- real one and lend it another lane's number.
CREATE FUNCTION wharftoll_lane() RETURNS integer
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
    AS $$ SELECT lane FROM public.lanes WHERE role = session_user $$;

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['数据表', '缴费记录表', '上班表', '结算表', '日志表', '月卡表', 'received',
                             'lane_progress', 'tombstones', 'conflicts', 'quarantine'] LOOP
        EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', t);
        EXECUTE format('ALTER TABLE %I FORCE ROW LEVEL SECURITY', t);
        EXECUTE format('CREATE POLICY own_lane ON %I FOR ALL TO wharftoll_lanes '
                       'USING (lane = (SELECT wharftoll_lane())) WITH CHECK (lane = (SELECT wharftoll_lane()))', t);
        EXECUTE format('CREATE POLICY station_wide ON %I FOR SELECT TO wharftoll_readers USING (true)', t);
        EXECUTE format('GRANT SELECT ON %I TO wharftoll_readers', t);
    END LOOP;
    FOREACH t IN ARRAY ARRAY['数据表', '缴费记录表', '上班表', '结算表', '日志表', '月卡表', 'received',
                             'lane_progress', 'tombstones'] LOOP
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %I TO wharftoll_lanes', t);
    END LOOP;
END
$$;
-- The owner of the tables (the role that ran the schema) reads and writes everything.
DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['数据表', '缴费记录表', '上班表', '结算表', '日志表', '月卡表', 'received',
                             'lane_progress', 'tombstones', 'conflicts', 'quarantine'] LOOP
        EXECUTE format('CREATE POLICY owner_all ON %I FOR ALL TO %I USING (true) WITH CHECK (true)', t, current_user);
    END LOOP;
END
$$;
GRANT SELECT, INSERT ON conflicts, quarantine TO wharftoll_lanes;
GRANT USAGE ON SEQUENCE conflicts_id_seq, quarantine_id_seq TO wharftoll_lanes;
GRANT SELECT ON lanes, sync_tables TO wharftoll_lanes, wharftoll_readers;
REVOKE ALL ON FUNCTION wharftoll_lane() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION wharftoll_lane() TO wharftoll_lanes, wharftoll_readers;

-- Applies the changes of one table from the batch being applied (all of them, or the one numbered
-- only_seq) to the table: the last change of each row wins, an older copy never overwrites a newer
-- one, a new row whose id the server holds already is a conflict, deletions leave a tombstone.
CREATE FUNCTION wharftoll_apply_table(p_lane integer, p_tbl text, only_seq bigint) RETURNS void
    LANGUAGE plpgsql SET search_path = public, pg_temp
    AS $$
DECLARE
    k text;
    sets text;
    cols text;
BEGIN
    SELECT key_column INTO k FROM sync_tables WHERE tbl = p_tbl;
    IF k IS NULL THEN
        RAISE EXCEPTION 'table % is not sent by lanes', p_tbl USING ERRCODE = '22023';
    END IF;
    SELECT string_agg(format('%I = excluded.%I', attname, attname), ', ' ORDER BY attnum),
           string_agg(format('%I', attname), ', ' ORDER BY attnum)
      INTO sets, cols
      FROM pg_attribute
     WHERE attrelid = p_tbl::regclass AND attnum > 0 AND NOT attisdropped AND attname NOT IN ('lane', k);

    -- The last change of each row in this batch (or the one change asked for).
    CREATE TEMP TABLE IF NOT EXISTS wt_rows (row_id bigint PRIMARY KEY, seq bigint, op char(1), payload jsonb, inserts boolean) ON COMMIT DROP;
    DELETE FROM wt_rows;
    INSERT INTO wt_rows
    SELECT DISTINCT ON (row_id) row_id, seq, op, payload,
           bool_or(op = 'I') OVER (PARTITION BY row_id)
      FROM wt_batch
     WHERE fresh AND tbl = p_tbl AND (only_seq IS NULL OR seq = only_seq)
     ORDER BY row_id, seq DESC;

    -- A new row under an id the server holds already: held as a conflict, not applied.
    EXECUTE format($f$
        INSERT INTO conflicts (lane, kind, tbl, row_id, seq, stored, incoming)
        SELECT $1, 'id-reused', %L, w.row_id, w.seq, to_jsonb(t) - 'lane' - 'seq', w.payload
          FROM wt_rows w JOIN %I t ON t.lane = $1 AND t.%I = w.row_id
         WHERE w.inserts
        ON CONFLICT DO NOTHING$f$, p_tbl, p_tbl, k) USING p_lane;
    EXECUTE format($f$
        DELETE FROM wt_rows w USING %I t WHERE w.inserts AND t.lane = $1 AND t.%I = w.row_id$f$, p_tbl, k)
        USING p_lane;
    -- A tombstone newer than the change: the row stays deleted.
    DELETE FROM wt_rows w USING tombstones s
     WHERE s.lane = p_lane AND s.tbl = p_tbl AND s.row_id = w.row_id AND s.seq > w.seq;

    EXECUTE format($f$
        INSERT INTO %I (lane, %I, %s)
        SELECT $1, w.row_id, %s
          FROM wt_rows w, LATERAL jsonb_populate_record(null::%I, w.payload || jsonb_build_object('seq', w.seq)) p
         WHERE w.op <> 'D'
        ON CONFLICT (lane, %I) DO UPDATE SET %s WHERE %I.seq < excluded.seq$f$,
        p_tbl, k, cols, (SELECT string_agg('p.' || c, ', ') FROM unnest(string_to_array(cols, ', ')) c),
        p_tbl, k, sets, p_tbl) USING p_lane;

    EXECUTE format($f$
        DELETE FROM %I t USING wt_rows w WHERE w.op = 'D' AND t.lane = $1 AND t.%I = w.row_id AND t.seq < w.seq$f$,
        p_tbl, k) USING p_lane;
    INSERT INTO tombstones (lane, tbl, row_id, seq)
    SELECT p_lane, p_tbl, row_id, seq FROM wt_rows WHERE op = 'D'
    ON CONFLICT (lane, tbl, row_id) DO UPDATE SET seq = excluded.seq WHERE tombstones.seq < excluded.seq;
END
$$;

-- Applies one batch of a lane's outbox, in the caller's transaction (each change {"s": outbox number,
-- "t": table, "i": lane-local id, "o": I/U/D, "r": the row, "d": the digest of the row as the lane
-- wrote it, made here when absent}): changes already received are
-- recognised by their number (the same content: nothing to do; another content: a conflict), new
-- ones are applied table by table, and a change the server refuses goes to the quarantine with its
-- reason while the rest of the batch is applied. Returns the counts.
CREATE FUNCTION wharftoll_apply(p_lane integer, p_changes jsonb) RETURNS jsonb
    LANGUAGE plpgsql SET search_path = public, pg_temp
    AS $$
DECLARE
    v_last bigint;
    v_first bigint;
    v_max bigint;
    n_all integer;
    n_fresh integer;
    n_conflicts integer := 0;
    n_quarantined integer := 0;
    t text;
    r record;
BEGIN
    IF p_lane IS DISTINCT FROM wharftoll_lane() AND wharftoll_lane() IS NOT NULL THEN
        RAISE EXCEPTION 'lane % may not write the rows of lane %', wharftoll_lane(), p_lane USING ERRCODE = '42501';
    END IF;
    INSERT INTO lane_progress (lane) VALUES (p_lane) ON CONFLICT DO NOTHING;
    SELECT last_seq INTO v_last FROM lane_progress WHERE lane = p_lane FOR UPDATE;

    CREATE TEMP TABLE IF NOT EXISTS wt_batch (seq bigint PRIMARY KEY, tbl text, row_id bigint, op char(1), payload jsonb, digest text, fresh boolean) ON COMMIT DROP;
    DELETE FROM wt_batch;
    -- Uploaders of the lane take turns on the lock above, so a change is new exactly when the
    -- server has no row of its number yet.
    INSERT INTO wt_batch
    SELECT (c->>'s')::bigint, c->>'t', (c->>'i')::bigint, c->>'o', c->'r',
           coalesce(c->>'d', md5(coalesce(c->'r', 'null'::jsonb)::text)),
           NOT EXISTS (SELECT FROM received rc WHERE rc.lane = p_lane AND rc.seq = (c->>'s')::bigint)
      FROM jsonb_array_elements(p_changes) c;
    GET DIAGNOSTICS n_all = ROW_COUNT;
    INSERT INTO received (lane, seq, tbl, row_id, op, digest)
    SELECT p_lane, seq, tbl, row_id, op, digest FROM wt_batch WHERE fresh;
    GET DIAGNOSTICS n_fresh = ROW_COUNT;

    INSERT INTO conflicts (lane, kind, tbl, row_id, seq, stored, incoming)
    SELECT p_lane, 'resent-different', b.tbl, b.row_id, b.seq,
           jsonb_build_object('tbl', rc.tbl, 'row_id', rc.row_id, 'op', rc.op, 'digest', rc.digest), b.payload
      FROM wt_batch b JOIN received rc ON rc.lane = p_lane AND rc.seq = b.seq
     WHERE NOT b.fresh AND (rc.tbl, rc.row_id, rc.op, rc.digest) IS DISTINCT FROM (b.tbl, b.row_id, b.op, b.digest)
    ON CONFLICT DO NOTHING;
    GET DIAGNOSTICS n_conflicts = ROW_COUNT;

    SELECT min(seq), max(seq) INTO v_first, v_max FROM wt_batch WHERE fresh;
    IF v_first > v_last + 1 THEN
        INSERT INTO conflicts (lane, kind, seq, stored, incoming)
        VALUES (p_lane, 'gap', v_first, jsonb_build_object('last_seq', v_last), jsonb_build_object('first_seq', v_first))
        ON CONFLICT DO NOTHING;
        n_conflicts := n_conflicts + 1;
    END IF;
    UPDATE lane_progress SET last_seq = greatest(last_seq, coalesce(v_max, 0)), last_upload = now() WHERE lane = p_lane;

    IF n_fresh > 0 THEN
        BEGIN
            FOR t IN SELECT DISTINCT tbl FROM wt_batch WHERE fresh ORDER BY 1 LOOP
                PERFORM wharftoll_apply_table(p_lane, t, NULL);
            END LOOP;
        EXCEPTION WHEN data_exception OR integrity_constraint_violation OR insufficient_privilege OR undefined_table THEN
            -- One change or more is refused: each change on its own, in order, the refused ones to the quarantine.
            FOR r IN SELECT seq, tbl, row_id, op, payload FROM wt_batch WHERE fresh ORDER BY seq LOOP
                BEGIN
                    PERFORM wharftoll_apply_table(p_lane, r.tbl, r.seq);
                EXCEPTION WHEN data_exception OR integrity_constraint_violation OR insufficient_privilege OR undefined_table THEN
                    INSERT INTO quarantine (lane, seq, tbl, row_id, op, payload, reason)
                    VALUES (p_lane, r.seq, r.tbl, r.row_id, r.op, r.payload, SQLERRM)
                    ON CONFLICT DO NOTHING;
                    n_quarantined := n_quarantined + 1;
                END;
            END LOOP;
        END;
    END IF;

    SELECT count(*) INTO n_conflicts FROM conflicts WHERE lane = p_lane AND detected_at = now();
    RETURN jsonb_build_object('received', n_all, 'fresh', n_fresh, 'duplicates', n_all - n_fresh,
                              'conflicts', n_conflicts, 'quarantined', n_quarantined, 'last_seq', greatest(v_last, coalesce(v_max, 0)));
END
$$;
REVOKE ALL ON FUNCTION wharftoll_apply(integer, jsonb) FROM PUBLIC;
REVOKE ALL ON FUNCTION wharftoll_apply_table(integer, text, bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION wharftoll_apply(integer, jsonb), wharftoll_apply_table(integer, text, bigint) TO wharftoll_lanes;
GRANT SELECT ON 数据表_合计 TO wharftoll_readers;
