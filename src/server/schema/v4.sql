-- Schema version 4: the administrator settles what the server holds back, and a settlement becomes
-- final station-wide once every change of its lane up to it has arrived.
--
-- Settling: conflicts and quarantined changes are settled only through the functions below, which
-- run for members of wharftoll_admins (login roles made by `wharftoll-server add-admin`) and check
-- that membership themselves. A lane's role may still only add conflicts and quarantined rows of its
-- own lane; it can neither settle them nor mark them settled. Every settlement is kept: the row
-- stays, with its decision, who took it (the server role and the station account) and when.
--
-- Final settlements: each settlement row records the outbox number it arrived with
-- (settlement_seq). lane_progress.arrived_through is the highest number up to which every outbox
-- number of the lane has arrived. A settlement is complete (已完整) when its number is at most
-- that, and no change of the lane up to it is still quarantined or held as a conflict unsettled.

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'wharftoll_admins') THEN
        CREATE ROLE wharftoll_admins NOLOGIN IN ROLE wharftoll_readers;
    END IF;
END
$$;

ALTER TABLE conflicts
    ADD COLUMN resolution text CHECK (resolution IN ('kept', 'taken')),
    ADD COLUMN resolved_by text,
    ADD COLUMN resolved_account text,
    ADD COLUMN note text;
ALTER TABLE quarantine
    ADD COLUMN attempts integer NOT NULL DEFAULT 0,
    ADD COLUMN last_attempt_at timestamptz,
    ADD COLUMN last_reason text,
    ADD COLUMN settled_at timestamptz,
    ADD COLUMN resolution text CHECK (resolution IN ('applied', 'superseded', 'discarded')),
    ADD COLUMN settled_by text,
    ADD COLUMN settled_account text,
    ADD COLUMN note text;
CREATE INDEX conflicts_open ON conflicts (lane, seq) WHERE resolved_at IS NULL;
CREATE INDEX quarantine_open ON quarantine (lane, seq) WHERE settled_at IS NULL;

-- What a lane adds is always unsettled: a lane cannot write history of its own making.
CREATE FUNCTION wharftoll_held_fresh() RETURNS trigger
    LANGUAGE plpgsql SET search_path = public, pg_temp
    AS $$
BEGIN
    IF TG_TABLE_NAME = 'conflicts' THEN
        NEW.resolved_at := NULL;
        NEW.resolution := NULL;
        NEW.resolved_by := NULL;
        NEW.resolved_account := NULL;
        NEW.note := NULL;
    ELSE
        NEW.attempts := 0;
        NEW.last_attempt_at := NULL;
        NEW.last_reason := NULL;
        NEW.settled_at := NULL;
        NEW.resolution := NULL;
        NEW.settled_by := NULL;
        NEW.settled_account := NULL;
        NEW.note := NULL;
    END IF;
    RETURN NEW;
END
$$;
CREATE TRIGGER conflicts_fresh BEFORE INSERT ON conflicts FOR EACH ROW EXECUTE FUNCTION wharftoll_held_fresh();
CREATE TRIGGER quarantine_fresh BEFORE INSERT ON quarantine FOR EACH ROW EXECUTE FUNCTION wharftoll_held_fresh();

-- The administrator calling, or an error for anyone else.
CREATE FUNCTION wharftoll_admin() RETURNS text
    LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
BEGIN
    IF NOT pg_has_role(session_user, 'wharftoll_admins', 'MEMBER') THEN
        RAISE EXCEPTION '只有站点管理员可以处理冲突和拒收的记录（角色 % 不是管理员）', session_user
            USING ERRCODE = '42501';
    END IF;
    RETURN session_user;
END
$$;

-- The row of a lane's table as the server holds it now (without lane and seq); null when there is none.
CREATE FUNCTION wharftoll_current_row(p_lane integer, p_tbl text, p_row_id bigint) RETURNS jsonb
    LANGUAGE plpgsql STABLE SET search_path = public, pg_temp
    AS $$
DECLARE
    k text;
    r jsonb;
BEGIN
    SELECT key_column INTO k FROM sync_tables WHERE tbl = p_tbl;
    IF k IS NULL OR p_row_id IS NULL THEN
        RETURN NULL;
    END IF;
    EXECUTE format('SELECT to_jsonb(t) - ''lane'' - ''seq'' FROM %I t WHERE lane = $1 AND %I = $2', p_tbl, k)
        INTO r USING p_lane, p_row_id;
    RETURN r;
END
$$;

-- Applies one change chosen by the administrator to a lane's table: a row (op I or U) becomes the
-- payload, a deletion (D) removes the row and leaves its tombstone. A change older than what the
-- server holds of the row is not applied: 'superseded'; else 'applied'. Errors of the data (a bad
-- date, a refused value) are raised to the caller.
CREATE FUNCTION wharftoll_settle_row(p_lane integer, p_tbl text, p_row_id bigint, p_seq bigint, p_op char,
                                     p_payload jsonb) RETURNS text
    LANGUAGE plpgsql SET search_path = public, pg_temp
    AS $$
DECLARE
    k text;
    cols text;
    sets text;
    cur bigint;
    dead bigint;
BEGIN
    SELECT key_column INTO k FROM sync_tables WHERE tbl = p_tbl;
    IF k IS NULL THEN
        RAISE EXCEPTION 'table % is not sent by lanes', p_tbl USING ERRCODE = '22023';
    END IF;
    EXECUTE format('SELECT seq FROM %I WHERE lane = $1 AND %I = $2 FOR UPDATE', p_tbl, k)
        INTO cur USING p_lane, p_row_id;
    SELECT seq INTO dead FROM tombstones WHERE lane = p_lane AND tbl = p_tbl AND row_id = p_row_id;
    IF cur > p_seq OR dead > p_seq THEN
        RETURN 'superseded';
    END IF;
    IF p_op = 'D' THEN
        EXECUTE format('DELETE FROM %I WHERE lane = $1 AND %I = $2', p_tbl, k) USING p_lane, p_row_id;
        INSERT INTO tombstones (lane, tbl, row_id, seq) VALUES (p_lane, p_tbl, p_row_id, p_seq)
        ON CONFLICT (lane, tbl, row_id) DO UPDATE SET seq = greatest(tombstones.seq, excluded.seq);
        RETURN 'applied';
    END IF;
    SELECT string_agg(format('%I', attname), ', ' ORDER BY attnum),
           string_agg(format('%I = excluded.%I', attname, attname), ', ' ORDER BY attnum)
      INTO cols, sets
      FROM pg_attribute
     WHERE attrelid = p_tbl::regclass AND attnum > 0 AND NOT attisdropped AND attname NOT IN ('lane', k);
    EXECUTE format($f$
        INSERT INTO %I (lane, %I, %s)
        SELECT $1, $2, %s FROM jsonb_populate_record(null::%I, $3 || jsonb_build_object('seq', $4)) p
        ON CONFLICT (lane, %I) DO UPDATE SET %s$f$,
        p_tbl, k, cols, (SELECT string_agg('p.' || c, ', ') FROM unnest(string_to_array(cols, ', ')) c),
        p_tbl, k, sets)
        USING p_lane, p_row_id, coalesce(p_payload, '{}'::jsonb), p_seq;
    DELETE FROM tombstones WHERE lane = p_lane AND tbl = p_tbl AND row_id = p_row_id;
    RETURN 'applied';
END
$$;

-- Settles a conflict: keep what the server holds (p_take false) or take what arrived (p_take true),
-- in the caller's transaction. Taking the incoming copy:
--   id-reused, resent-different  the row becomes the copy that arrived (unless the server holds a
--                                later change of the row: then it is refused, keep is the answer)
--   card-number                  both cards stay as their lanes registered them; the decision
--                                records which lane's card the station honours
--   gap                          nothing arrived to take: refused
-- Returns what was done: 'kept', 'applied' or 'recorded'.
CREATE FUNCTION wharftoll_settle_conflict(p_id bigint, p_take boolean, p_account text, p_note text)
    RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    who text := wharftoll_admin();
    c conflicts%ROWTYPE;
    outcome text := 'kept';
BEGIN
    SELECT * INTO c FROM conflicts WHERE id = p_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION '没有编号为 % 的冲突', p_id USING ERRCODE = 'P0002';
    END IF;
    IF c.resolved_at IS NOT NULL THEN
        RAISE EXCEPTION '冲突 % 已于 % 由 % 处理', p_id, to_char(c.resolved_at, 'YYYY-MM-DD HH24:MI:SS'),
            coalesce(c.resolved_account, c.resolved_by) USING ERRCODE = '55000';
    END IF;
    IF p_take THEN
        IF c.kind IN ('id-reused', 'resent-different') THEN
            outcome := wharftoll_settle_row(c.lane, c.tbl, c.row_id, c.seq, 'U', c.incoming);
            IF outcome = 'superseded' THEN
                RAISE EXCEPTION '服务器上这一行已有车道之后的更改，到达的这一版已过时：只能保留服务器版本'
                    USING ERRCODE = '55000';
            END IF;
        ELSIF c.kind = 'card-number' THEN
            outcome := 'recorded';
        ELSE
            RAISE EXCEPTION '这类冲突（%）没有可采用的到达数据：只能保留服务器版本', c.kind USING ERRCODE = '55000';
        END IF;
    END IF;
    UPDATE conflicts
       SET resolved_at = now(), resolution = CASE WHEN p_take THEN 'taken' ELSE 'kept' END,
           resolved_by = who, resolved_account = p_account, note = nullif(btrim(p_note), '')
     WHERE id = p_id;
    RETURN outcome;
END
$$;

-- The quarantined change `p_id`, locked until the end of the transaction; an error when there is
-- none or it is settled already. For the settling functions, which have checked the caller.
CREATE FUNCTION wharftoll_open_quarantined(p_id bigint) RETURNS quarantine
    LANGUAGE plpgsql SET search_path = public, pg_temp
    AS $$
DECLARE
    q quarantine%ROWTYPE;
BEGIN
    SELECT * INTO q FROM quarantine WHERE id = p_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION '没有编号为 % 的拒收记录', p_id USING ERRCODE = 'P0002';
    END IF;
    IF q.settled_at IS NOT NULL THEN
        RAISE EXCEPTION '拒收记录 % 已于 % 由 % 处理', p_id, to_char(q.settled_at, 'YYYY-MM-DD HH24:MI:SS'),
            coalesce(q.settled_account, q.settled_by) USING ERRCODE = '55000';
    END IF;
    RETURN q;
END
$$;

-- Applies a quarantined change again, once its cause is mended. Returns 'applied', 'superseded'
-- (the server holds a later change of the row: settled, nothing to apply) or 'refused' (still
-- refused: it stays in the quarantine with the new reason and the count of attempts).
CREATE FUNCTION wharftoll_retry_quarantined(p_id bigint, p_account text) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    who text := wharftoll_admin();
    q quarantine%ROWTYPE;
    outcome text;
BEGIN
    q := wharftoll_open_quarantined(p_id);
    BEGIN
        outcome := wharftoll_settle_row(q.lane, q.tbl, q.row_id, q.seq, q.op, q.payload);
    EXCEPTION WHEN data_exception OR integrity_constraint_violation OR undefined_table OR undefined_column THEN
        UPDATE quarantine SET attempts = attempts + 1, last_attempt_at = now(), last_reason = SQLERRM
         WHERE id = p_id;
        RETURN 'refused';
    END;
    UPDATE quarantine
       SET attempts = attempts + 1, last_attempt_at = now(), settled_at = now(), resolution = outcome,
           settled_by = who, settled_account = p_account
     WHERE id = p_id;
    RETURN outcome;
END
$$;

-- Gives up a quarantined change for a reason the administrator states; the change stays on record.
CREATE FUNCTION wharftoll_discard_quarantined(p_id bigint, p_account text, p_reason text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    who text := wharftoll_admin();
    q quarantine%ROWTYPE;
BEGIN
    IF coalesce(btrim(p_reason), '') = '' THEN
        RAISE EXCEPTION '作废拒收记录须写明原因' USING ERRCODE = '22023';
    END IF;
    q := wharftoll_open_quarantined(p_id);
    UPDATE quarantine
       SET settled_at = now(), resolution = 'discarded', settled_by = who, settled_account = p_account,
           note = btrim(p_reason)
     WHERE id = p_id;
END
$$;

-- Arrival: the highest outbox number up to which all of a lane's numbers have arrived, kept by the
-- statement that records what a batch brought. A batch that follows on from the mark and leaves no
-- hole moves it to its end at the cost of one look-up; only a batch that fills an earlier hole
-- walks the numbers that had arrived beyond it.
ALTER TABLE lane_progress ADD COLUMN arrived_through bigint NOT NULL DEFAULT 0;

CREATE FUNCTION wharftoll_arrived_through(p_lane integer, p_from bigint) RETURNS bigint
    LANGUAGE sql STABLE SET search_path = public, pg_temp
    AS $$
    SELECT coalesce(max(seq), p_from)
      FROM (SELECT seq, seq - row_number() OVER (ORDER BY seq) AS run
              FROM received WHERE lane = p_lane AND seq > p_from) s
     WHERE run = p_from
$$;

CREATE FUNCTION wharftoll_keep_arrival() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    r record;
    mark bigint;
    upto bigint;
BEGIN
    FOR r IN SELECT lane, min(seq) AS lo, max(seq) AS hi, count(*) AS n FROM new_rows GROUP BY lane LOOP
        SELECT arrived_through INTO mark FROM lane_progress WHERE lane = r.lane;
        IF mark IS NULL OR r.lo > mark + 1 THEN
            CONTINUE; -- a hole before this batch remains (or the lane has no progress row yet)
        END IF;
        IF r.lo = mark + 1 AND r.hi - r.lo + 1 = r.n
           AND NOT EXISTS (SELECT FROM received WHERE lane = r.lane AND seq = r.hi + 1) THEN
            upto := r.hi;
        ELSE
            upto := wharftoll_arrived_through(r.lane, mark);
        END IF;
        UPDATE lane_progress SET arrived_through = upto WHERE lane = r.lane AND arrived_through < upto;
    END LOOP;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_keep_arrival() FROM PUBLIC;
CREATE TRIGGER received_arrival AFTER INSERT ON received REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION wharftoll_keep_arrival();
UPDATE lane_progress p SET arrived_through = wharftoll_arrived_through(p.lane, 0);

-- The outbox number each settlement arrived with: the lane wrote it in the same transaction as the
-- settlement, so every change of its shift before it has a lower number.
CREATE TABLE settlement_seq (
    lane integer NOT NULL,
    编号 bigint NOT NULL,
    seq bigint NOT NULL,
    PRIMARY KEY (lane, 编号)
);
CREATE INDEX settlement_seq_lane_seq ON settlement_seq (lane, seq);
INSERT INTO settlement_seq (lane, 编号, seq)
SELECT s.lane, s.编号, coalesce(r.seq, s.seq)
  FROM 结算表 s
  LEFT JOIN (SELECT lane, row_id, min(seq) AS seq FROM received WHERE tbl = '结算表' AND op = 'I'
              GROUP BY lane, row_id) r ON r.lane = s.lane AND r.row_id = s.编号;

CREATE FUNCTION wharftoll_keep_settlement_seq() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
BEGIN
    INSERT INTO settlement_seq (lane, 编号, seq) VALUES (NEW.lane, NEW.编号, NEW.seq) ON CONFLICT DO NOTHING;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_keep_settlement_seq() FROM PUBLIC;
CREATE TRIGGER 结算表_到达号 AFTER INSERT ON 结算表 FOR EACH ROW EXECUTE FUNCTION wharftoll_keep_settlement_seq();

-- The highest outbox number of a lane up to which everything has arrived and nothing is held
-- unsettled: every settlement at or below it is final station-wide.
CREATE FUNCTION wharftoll_complete_through(p_lane integer) RETURNS bigint
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
    SELECT least(coalesce((SELECT arrived_through FROM lane_progress WHERE lane = p_lane), 0),
                 (SELECT min(seq) - 1 FROM quarantine WHERE lane = p_lane AND settled_at IS NULL),
                 (SELECT min(seq) - 1 FROM conflicts WHERE lane = p_lane AND resolved_at IS NULL
                     AND kind IN ('id-reused', 'resent-different')))
$$;

-- Every settlement with its state: 已完整 once final station-wide, 未完整 until then. Read with the
-- rights of the reader (a lane sees its own).
CREATE VIEW 结算状态 WITH (security_invoker = true) AS
SELECT s.lane, s.编号, m.seq,
       coalesce(m.seq <= wharftoll_complete_through(s.lane), false) AS 完整,
       CASE WHEN coalesce(m.seq <= wharftoll_complete_through(s.lane), false) THEN '已完整' ELSE '未完整' END AS 状态
  FROM 结算表 s LEFT JOIN settlement_seq m ON m.lane = s.lane AND m.编号 = s.编号;

-- What a lane's status line shows: the station's conflicts and quarantined changes still open, and
-- the highest of the lane's settlements that is final (0: none yet).
CREATE FUNCTION wharftoll_lane_summary(p_lane integer)
    RETURNS TABLE (open_conflicts bigint, open_quarantined bigint, final_through bigint)
    LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
BEGIN
    IF wharftoll_lane() IS NOT NULL AND p_lane IS DISTINCT FROM wharftoll_lane() THEN
        RAISE EXCEPTION 'lane % may not read the state of lane %', wharftoll_lane(), p_lane USING ERRCODE = '42501';
    END IF;
    RETURN QUERY
    SELECT (SELECT count(*) FROM conflicts WHERE resolved_at IS NULL),
           (SELECT count(*) FROM quarantine WHERE settled_at IS NULL),
           (SELECT coalesce(max(编号), 0) FROM settlement_seq
             WHERE lane = p_lane AND seq <= wharftoll_complete_through(p_lane));
END
$$;

DO $$
BEGIN
    ALTER TABLE settlement_seq ENABLE ROW LEVEL SECURITY;
    ALTER TABLE settlement_seq FORCE ROW LEVEL SECURITY;
    CREATE POLICY own_lane ON settlement_seq FOR SELECT TO wharftoll_lanes USING (lane = (SELECT wharftoll_lane()));
    CREATE POLICY station_wide ON settlement_seq FOR SELECT TO wharftoll_readers USING (true);
    EXECUTE format('CREATE POLICY owner_all ON settlement_seq FOR ALL TO %I USING (true) WITH CHECK (true)', current_user);
END
$$;
GRANT SELECT ON settlement_seq, 结算状态 TO wharftoll_lanes, wharftoll_readers;

REVOKE ALL ON FUNCTION wharftoll_admin(), wharftoll_settle_row(integer, text, bigint, bigint, char, jsonb),
    wharftoll_settle_conflict(bigint, boolean, text, text), wharftoll_retry_quarantined(bigint, text),
    wharftoll_discard_quarantined(bigint, text, text), wharftoll_complete_through(integer),
    wharftoll_lane_summary(integer), wharftoll_current_row(integer, text, bigint),
    wharftoll_arrived_through(integer, bigint), wharftoll_open_quarantined(bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION wharftoll_settle_conflict(bigint, boolean, text, text),
    wharftoll_retry_quarantined(bigint, text), wharftoll_discard_quarantined(bigint, text, text)
    TO wharftoll_admins;
GRANT EXECUTE ON FUNCTION wharftoll_current_row(integer, text, bigint) TO wharftoll_lanes, wharftoll_readers;
GRANT EXECUTE ON FUNCTION wharftoll_complete_through(integer), wharftoll_lane_summary(integer)
    TO wharftoll_lanes, wharftoll_readers;
