-- Schema version 5: a batch applied in time that grows with the batch, not with the lane's history.
-- Every look-up of the rows a batch touches (ids held already, tombstones, rows deleted) goes by key
-- through the table's primary key with the batch's ids as one array, where the planner, knowing
-- nothing of the batch's temporary tables, would otherwise read every row the lane has sent. The
-- batch's working tables live for the session and are emptied at each commit, instead of being
-- made and dropped with every transaction. The lane's pending count is recorded in the same call.
-- What is applied, held or refused is as before.

-- Applies the changes of one table from the batch being applied (all of them, or the one numbered
-- only_seq) to the table: the last change of each row wins, an older copy never overwrites a newer
-- one, a new row whose id the server holds already is a conflict, deletions leave a tombstone.
CREATE OR REPLACE FUNCTION wharftoll_apply_table(p_lane integer, p_tbl text, only_seq bigint) RETURNS void
    LANGUAGE plpgsql SET search_path = public, pg_temp
    AS $$
DECLARE
    k text;
    sets text;
    cols text;
    vals text;
    ids bigint[];
    new_ids bigint[];
    gone_ids bigint[];
    held_ids bigint[];
    missed_ids bigint[];
BEGIN
    SELECT key_column INTO k FROM sync_tables WHERE tbl = p_tbl;
    IF k IS NULL THEN
        RAISE EXCEPTION 'table % is not sent by lanes', p_tbl USING ERRCODE = '22023';
    END IF;
    SELECT string_agg(format('%I = excluded.%I', attname, attname), ', ' ORDER BY attnum),
           string_agg(format('%I', attname), ', ' ORDER BY attnum),
           string_agg(CASE WHEN attname = 'seq' THEN 'w.seq' ELSE format('p.%I', attname) END, ', ' ORDER BY attnum)
      INTO sets, cols, vals
      FROM pg_attribute
     WHERE attrelid = p_tbl::regclass AND attnum > 0 AND NOT attisdropped AND attname NOT IN ('lane', k);

    -- The last change of each row in this batch (or the one change asked for).
    CREATE TEMP TABLE IF NOT EXISTS wt_rows6 (row_id bigint PRIMARY KEY, seq bigint, op char(1), payload jsonb, inserts boolean)
        ON COMMIT DELETE ROWS;
    DELETE FROM wt_rows6;
    INSERT INTO wt_rows6
    SELECT DISTINCT ON (row_id) row_id, seq, op, payload,
           bool_or(op = 'I') OVER (PARTITION BY row_id)
      FROM wt_batch6
     WHERE fresh AND tbl = p_tbl AND (only_seq IS NULL OR seq = only_seq)
     ORDER BY row_id, seq DESC;
    SELECT array_agg(row_id), array_agg(row_id) FILTER (WHERE inserts), array_agg(row_id) FILTER (WHERE op = 'D')
      INTO ids, new_ids, gone_ids
      FROM wt_rows6;
    IF ids IS NULL THEN
        RETURN;
    END IF;

    -- Rows this batch only changes or deletes: a tombstone newer than the change keeps the row
    -- deleted; else the last change goes in, over an older one only.
    IF cardinality(ids) > coalesce(cardinality(new_ids), 0) THEN
        DELETE FROM wt_rows6 w
         WHERE NOT w.inserts
           AND EXISTS (SELECT FROM tombstones s
                        WHERE s.lane = p_lane AND s.tbl = p_tbl AND s.row_id = w.row_id AND s.seq > w.seq);
        EXECUTE format($f$
            INSERT INTO %I (lane, %I, %s)
            SELECT $1, w.row_id, %s
              FROM wt_rows6 w, LATERAL jsonb_populate_record(null::%I, w.payload) p
             WHERE w.op <> 'D' AND NOT w.inserts
            ON CONFLICT (lane, %I) DO UPDATE SET %s WHERE %I.seq < excluded.seq$f$,
            p_tbl, k, cols, vals, p_tbl, k, sets, p_tbl) USING p_lane;
    END IF;
    -- Rows this batch makes: they go in unless the server holds their id already (ON CONFLICT
    -- finds that through the primary key) or a newer tombstone keeps them deleted. Those left out,
    -- and rows made and deleted within the batch, are looked up by key: a row the server holds
    -- already is held as a conflict, and nothing more of it is applied.
    IF new_ids IS NOT NULL THEN
        EXECUTE format($f$
            WITH added AS (
                INSERT INTO %I (lane, %I, %s)
                SELECT $1, w.row_id, %s
                  FROM wt_rows6 w, LATERAL jsonb_populate_record(null::%I, w.payload) p
                 WHERE w.inserts AND w.op <> 'D'
                   AND NOT EXISTS (SELECT FROM tombstones s
                                    WHERE s.lane = $1 AND s.tbl = %L AND s.row_id = w.row_id AND s.seq > w.seq)
                ON CONFLICT (lane, %I) DO NOTHING
                RETURNING %I)
            SELECT array_agg(w.row_id) FROM wt_rows6 w
             WHERE w.inserts AND w.row_id NOT IN (SELECT %I FROM added)$f$,
            p_tbl, k, cols, vals, p_tbl, p_tbl, k, k, k) USING p_lane INTO missed_ids;
        IF missed_ids IS NOT NULL THEN
            EXECUTE format('SELECT array_agg(t.%I) FROM %I t WHERE t.lane = $1 AND t.%I = ANY ($2)', k, p_tbl, k)
                USING p_lane, missed_ids INTO held_ids;
        END IF;
        IF held_ids IS NOT NULL THEN
            EXECUTE format($f$
                INSERT INTO conflicts (lane, kind, tbl, row_id, seq, stored, incoming)
                SELECT $1, 'id-reused', %L, w.row_id, w.seq, to_jsonb(t) - 'lane' - 'seq', w.payload
                  FROM %I t JOIN wt_rows6 w ON w.row_id = t.%I
                 WHERE t.lane = $1 AND t.%I = ANY ($2)
                ON CONFLICT DO NOTHING$f$, p_tbl, p_tbl, k, k) USING p_lane, held_ids;
            DELETE FROM wt_rows6 w WHERE w.row_id = ANY (held_ids);
        END IF;
    END IF;

    IF gone_ids IS NOT NULL THEN
        EXECUTE format($f$
            DELETE FROM %I t USING wt_rows6 w
             WHERE t.lane = $1 AND t.%I = ANY ($2) AND w.row_id = t.%I AND w.op = 'D' AND t.seq < w.seq$f$,
            p_tbl, k, k) USING p_lane, gone_ids;
        INSERT INTO tombstones (lane, tbl, row_id, seq)
        SELECT p_lane, p_tbl, row_id, seq FROM wt_rows6 WHERE op = 'D'
        ON CONFLICT (lane, tbl, row_id) DO UPDATE SET seq = excluded.seq WHERE tombstones.seq < excluded.seq;
    END IF;
END
$$;

-- Applies one batch of a lane's outbox, in the caller's transaction (each change {"s": outbox number,
-- "t": table, "i": lane-local id, "o": I/U/D, "r": the row, "d": the digest of the row as the lane
-- wrote it, made here when absent}): changes already received are recognised by their number (the
-- same content: nothing to do; another content: a conflict), new ones are applied table by table,
-- and a change the server refuses goes to the quarantine with its reason while the rest of the
-- batch is applied. p_pending, when not null, is what the lane still holds after this batch.
-- Returns the counts.
CREATE OR REPLACE FUNCTION wharftoll_apply(p_lane integer, p_changes jsonb, p_pending bigint) RETURNS jsonb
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

    CREATE TEMP TABLE IF NOT EXISTS wt_batch6 (seq bigint PRIMARY KEY, tbl text, row_id bigint, op char(1), payload jsonb,
                                               digest text, fresh boolean) ON COMMIT DELETE ROWS;
    DELETE FROM wt_batch6;
    -- Uploaders of the lane take turns on the lock above, so a change is new exactly when the
    -- server has no row of its number yet; above the highest number received, none can be there.
    INSERT INTO wt_batch6
    SELECT c.s, c.t, c.i, c.o, c.r, coalesce(c.d, md5(coalesce(c.r, 'null'::jsonb)::text)),
           c.s > v_last OR NOT EXISTS (SELECT FROM received rc WHERE rc.lane = p_lane AND rc.seq = c.s)
      FROM jsonb_to_recordset(p_changes) AS c(s bigint, t text, i bigint, o char(1), d text, r jsonb);
    GET DIAGNOSTICS n_all = ROW_COUNT;
    INSERT INTO received (lane, seq, tbl, row_id, op, digest)
    SELECT p_lane, seq, tbl, row_id, op, digest FROM wt_batch6 WHERE fresh;
    GET DIAGNOSTICS n_fresh = ROW_COUNT;

    IF n_fresh < n_all THEN
        INSERT INTO conflicts (lane, kind, tbl, row_id, seq, stored, incoming)
        SELECT p_lane, 'resent-different', b.tbl, b.row_id, b.seq,
               jsonb_build_object('tbl', rc.tbl, 'row_id', rc.row_id, 'op', rc.op, 'digest', rc.digest), b.payload
          FROM received rc JOIN wt_batch6 b ON b.seq = rc.seq AND NOT b.fresh
         WHERE rc.lane = p_lane AND rc.seq = ANY (ARRAY(SELECT seq FROM wt_batch6 WHERE NOT fresh))
           AND (rc.tbl, rc.row_id, rc.op, rc.digest) IS DISTINCT FROM (b.tbl, b.row_id, b.op, b.digest)
        ON CONFLICT DO NOTHING;
    END IF;

    SELECT min(seq), max(seq) INTO v_first, v_max FROM wt_batch6 WHERE fresh;
    IF v_first > v_last + 1 THEN
        INSERT INTO conflicts (lane, kind, seq, stored, incoming)
        VALUES (p_lane, 'gap', v_first, jsonb_build_object('last_seq', v_last), jsonb_build_object('first_seq', v_first))
        ON CONFLICT DO NOTHING;
    END IF;
    UPDATE lane_progress
       SET last_seq = greatest(last_seq, coalesce(v_max, 0)), last_upload = now(),
           pending = coalesce(p_pending, pending), reported_at = CASE WHEN p_pending IS NULL THEN reported_at ELSE now() END
     WHERE lane = p_lane;

    IF n_fresh > 0 THEN
        BEGIN
            FOR t IN SELECT DISTINCT tbl FROM wt_batch6 WHERE fresh ORDER BY 1 LOOP
                PERFORM wharftoll_apply_table(p_lane, t, NULL);
            END LOOP;
        EXCEPTION WHEN data_exception OR integrity_constraint_violation OR insufficient_privilege OR undefined_table THEN
            -- One change or more is refused: each change on its own, in order, the refused ones to the quarantine.
            FOR r IN SELECT seq, tbl, row_id, op, payload FROM wt_batch6 WHERE fresh ORDER BY seq LOOP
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
REVOKE ALL ON FUNCTION wharftoll_apply(integer, jsonb, bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION wharftoll_apply(integer, jsonb, bigint) TO wharftoll_lanes;

-- The form of version 1 stays for callers that know only it.
CREATE OR REPLACE FUNCTION wharftoll_apply(p_lane integer, p_changes jsonb) RETURNS jsonb
    LANGUAGE sql SET search_path = public, pg_temp
    AS $$ SELECT wharftoll_apply(p_lane, p_changes, null::bigint) $$;
