-- Schema version 6: administrator accounts are set on the station server only.
-- A lane's change of master data is taken as before, except a change of 登陆表 whose row, as the
-- server holds it or as the lane sends it, has the role 管理员: making such an account, changing
-- its password or role, raising a clerk to it, deleting it. From a lane's role that change is
-- answered 'refused', with the server's row and version (the lane's copy follows them) and the
-- reason in "why"; nothing is written and no conflict is held. Administrator accounts are set by
-- `wharftoll-server set-account`, as the server's own administrator. Clerks' (操作员) accounts flow
-- from the lanes as before.

CREATE OR REPLACE FUNCTION wharftoll_master_push(p_lane integer, p_changes jsonb) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    c jsonb;
    m master_tables%ROWTYPE;
    cur jsonb;
    cur_v bigint;
    v_in jsonb;
    status text;
    out jsonb := '[]'::jsonb;
BEGIN
    IF p_lane IS DISTINCT FROM wharftoll_lane() AND wharftoll_lane() IS NOT NULL THEN
        RAISE EXCEPTION 'lane % may not write as lane %', wharftoll_lane(), p_lane USING ERRCODE = '42501';
    END IF;
    -- The counter first, as every writer of master rows takes it: writers take turns, never each
    -- other's rows in the opposite order.
    PERFORM FROM master_clock FOR UPDATE;
    FOR c IN SELECT value FROM jsonb_array_elements(p_changes) LOOP
        SELECT * INTO m FROM master_tables WHERE tbl = c->>'t';
        IF NOT FOUND OR coalesce(c->>'k', '') = '' THEN
            out := out || jsonb_build_array(jsonb_build_object('t', c->'t', 'k', c->'k', 's', 'refused'));
            CONTINUE;
        END IF;
        v_in := CASE WHEN jsonb_typeof(c->'r') = 'object' THEN c->'r' END;
        IF (m.tbl = '设置表' AND NOT EXISTS (SELECT FROM 站点设置项 WHERE lower(名称) = lower(c->>'k')))
           OR (m.tbl = '登陆表' AND coalesce(v_in->>'密码', '') <> ''
               AND v_in->>'密码' NOT LIKE '$argon2id$%')
           OR (v_in IS NOT NULL AND lower(coalesce(v_in->>m.key_column, '')) <> lower(c->>'k')) THEN
            out := out || jsonb_build_array(jsonb_build_object('t', m.tbl, 'k', c->'k', 's', 'refused'));
            CONTINUE;
        END IF;
        EXECUTE format('SELECT to_jsonb(t), t.version FROM %I t WHERE lower(t.%I) = lower($1) FOR UPDATE',
                       m.server_tbl, m.key_column)
            INTO cur, cur_v USING c->>'k';
        IF cur IS NULL THEN
            SELECT version INTO cur_v FROM master_tombstones WHERE tbl = m.tbl AND key = lower(c->>'k');
            cur_v := coalesce(cur_v, 0);
        END IF;
        cur := wharftoll_master_row(m.tbl, cur);
        -- The incoming row as the server would store it, to compare with what it holds.
        IF v_in IS NOT NULL THEN
            EXECUTE format('SELECT wharftoll_master_row($1, to_jsonb(jsonb_populate_record(null::%I, $2)))',
                           m.server_tbl)
                INTO v_in USING m.tbl, v_in;
        END IF;
        IF cur IS NOT DISTINCT FROM v_in THEN
            status := 'same';
        ELSIF m.tbl = '登陆表' AND wharftoll_lane() IS NOT NULL
              AND (cur->>'权限' = '管理员' OR v_in->>'权限' = '管理员') THEN
            -- An administrator's account (made, its password or role changed, deleted) is the
            -- station server's alone: one lane's password must never make an administrator at
            -- every lane. The lane's copy follows the server's row.
            out := out || jsonb_build_array(jsonb_build_object('t', m.tbl, 'k', c->'k', 's', 'refused', 'v', cur_v,
                                                               'r', cur, 'why', '管理员帐号只能在站点服务器上修改'));
            CONTINUE;
        ELSIF coalesce((c->>'b')::bigint, 0) = cur_v THEN
            cur_v := wharftoll_master_write(m.tbl, c->>'k', v_in, p_lane);
            cur := v_in;
            status := 'applied';
        ELSE
            INSERT INTO conflicts (lane, kind, tbl, stored, incoming)
            SELECT p_lane, 'master-stale', m.tbl, jsonb_build_object('version', cur_v, 'row', cur),
                   jsonb_build_object('version', (c->>'b')::bigint, 'key', c->>'k', 'row', v_in)
             WHERE NOT EXISTS (
                   SELECT FROM conflicts x
                    WHERE x.lane = p_lane AND x.kind = 'master-stale' AND x.tbl = m.tbl AND x.resolved_at IS NULL
                      AND x.stored = jsonb_build_object('version', cur_v, 'row', cur)
                      AND x.incoming->'row' IS NOT DISTINCT FROM v_in);
            status := 'conflict';
        END IF;
        out := out || jsonb_build_array(jsonb_build_object('t', m.tbl, 'k', c->'k', 's', status, 'v', cur_v, 'r', cur));
    END LOOP;
    RETURN out;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_master_push(integer, jsonb) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION wharftoll_master_push(integer, jsonb) TO wharftoll_lanes;
