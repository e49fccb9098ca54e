// The main window's cloud session: read at start, changed by the login dialog and by pages, and
// polled at the backend's pace while a QR code waits for its scan. At most one begin and one poll
// request are pending; a failed poll stops polling until the user asks for a new code.
import { useCallback, useEffect, useRef, useState } from 'react';
import { begin115Login, get115Session, logout115, poll115Login, type SessionSnapshot } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import { withQrImage } from './qr-code';
import { afterFailure, afterPollFailure, SIGNED_OUT } from './session-record';
import { useLatest } from '../../hooks/useLatest';

export interface CloudSession {
  session: SessionSnapshot;
  setSession: (record: SessionSnapshot) => void;
  beginLogin: (forceRefresh: boolean) => void;
  logout: () => void;
}

export function useCloudSession(readAtStart: boolean): CloudSession {
  const [session, setSession] = useState<SessionSnapshot>(SIGNED_OUT);
  const [pollRound, setPollRound] = useState(0);
  const latest = useLatest(session);
  const beginPending = useRef(false);
  const pollPending = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!readAtStart) return;
    get115Session().then(
      (record) => mounted.current && setSession(record),
      (error) => mounted.current && setSession(afterFailure(latest.current, error, '115 登录状态暂时无法校验')),
    );
  }, [readAtStart, latest]);

  const beginLogin = useCallback(
    (forceRefresh: boolean) => {
      if (beginPending.current) return;
      beginPending.current = true;
      begin115Login(forceRefresh)
        .then(withQrImage)
        .then(
          (record) => mounted.current && setSession(record),
          (error) => mounted.current && setSession(afterFailure(latest.current, error, '115 登录状态暂时无法变更')),
        )
        .finally(() => {
          beginPending.current = false;
        });
    },
    [latest],
  );

  const logout = useCallback(() => {
    logout115().then(
      (record) => mounted.current && setSession(record),
      (error) =>
        mounted.current &&
        setSession({ ...latest.current, state: 'error', message: commandErrorText(error, '退出 115 账号失败') }),
    );
  }, [latest]);

  const { state, retryAfterMs } = session;
  useEffect(() => {
    if (state !== 'authorizing') return;
    const timer = setTimeout(() => {
      if (pollPending.current) return;
      pollPending.current = true;
      poll115Login()
        .then(withQrImage)
        .then(
          (record) => {
            if (!mounted.current) return;
            setSession(record);
            if (record.state === 'authorizing') setPollRound((round) => round + 1);
          },
          (error) => mounted.current && setSession(afterPollFailure(latest.current, error)),
        )
        .finally(() => {
          pollPending.current = false;
        });
    }, retryAfterMs ?? 1000);
    return () => clearTimeout(timer);
  }, [state, retryAfterMs, pollRound, latest]);

  return { session, setSession, beginLogin, logout };
}
