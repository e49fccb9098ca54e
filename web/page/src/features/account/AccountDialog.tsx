// The 115 account dialog: the signed-in profile, the QR code while authorising, or the way in.
import { useState } from 'react';
import { AppIcon } from '../../components/AppIcon';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import './AccountDialog.css';

interface Props {
  session: SessionSnapshot;
  onBegin: () => void;
  onLogout: () => void;
  onClose: () => void;
}

function SignedIn({ session, onBegin, onLogout }: Omit<Props, 'onClose'>) {
  const profile = session.profile;
  // An address that fails to load gives way to the next size, and at last to the name's letter.
  const [failed, setFailed] = useState<readonly string[]>([]);
  const avatar = [profile?.avatarMediumUrl, profile?.avatarSmallUrl, profile?.avatarLargeUrl].find(
    (url): url is string => !!url && !failed.includes(url),
  );
  const name = profile?.userName || '115 生活账号';
  const reauthorize = session.errorCode === 'cloud_reauthorization_required';
  return (
    <div className="account-profile-block">
      <div className="account-profile">
        {avatar ? (
          <img
            key={avatar}
            className="account-avatar"
            src={avatar}
            alt=""
            onError={() => setFailed((list) => [...list, avatar])}
          />
        ) : (
          <span className="account-avatar is-letter">{name.slice(0, 1)}</span>
        )}
        <div>
          <strong>{name}</strong>
          {profile?.userId && <span>账号 ID：{profile.userId}</span>}
        </div>
      </div>
      {reauthorize ? (
        <>
          <p className="account-state is-warning">开放平台授权需重新授权</p>
          {session.message && <p className="account-playback-warning">{session.message}</p>}
          <button type="button" className="primary-button" onClick={onBegin}>
            重新授权
          </button>
        </>
      ) : (
        <p className="account-state is-connected">{session.message || '115 云端账号已连接'}</p>
      )}
      <button type="button" className="ghost-button" onClick={onLogout}>
        退出登录
      </button>
    </div>
  );
}

export function AccountDialog({ session, onBegin, onLogout, onClose }: Props) {
  let body;
  if (session.state === 'signedIn') {
    body = <SignedIn session={session} onBegin={onBegin} onLogout={onLogout} />;
  } else if (session.state === 'authorizing' && session.qrCodeUrl) {
    body = (
      <div className="account-qr">
        <div className="qr-frame">
          <img src={session.qrCodeUrl} alt="115 登录二维码" />
        </div>
        <strong>请使用 115 客户端扫码</strong>
        <p>{session.message || '等待扫码确认'}</p>
        <button type="button" className="ghost-button" onClick={onBegin}>
          重新获取二维码
        </button>
      </div>
    );
  } else {
    body = (
      <div className="account-start">
        <span className="account-start-icon">
          <AppIcon name="cloud" />
        </span>
        <strong>{session.state === 'error' ? '授权暂未完成' : '授权 115 生活'}</strong>
        <p>{session.message || '一次授权即可访问、管理和播放云端文件'}</p>
        <button type="button" className="primary-button" onClick={onBegin}>
          获取授权二维码
        </button>
      </div>
    );
  }
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <section
        className="account-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="account-modal-title"
        onClick={(event) => event.stopPropagation()}
      >
        <header className="account-modal-head">
          <div>
            <h2 id="account-modal-title">115 生活账号</h2>
            <p className="account-modal-note">登录状态由后台服务和系统安全存储管理</p>
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        {body}
      </section>
    </div>
  );
}
