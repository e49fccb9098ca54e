// The cache statistics of the settings dialog and the clear runs that change them.
import { useCallback, useEffect, useState } from 'react';
import { clearCacheCategory, getCacheInfo, type CacheCategory, type CacheInfo } from '../../lib/commands/local';
import { categoryLabel, clearedMessage, clearPlan, keptMessage, type ConfirmOptions } from './cache-plan';

export function useCacheStatistics() {
  const [info, setInfo] = useState<CacheInfo | null>(null);
  const [loading, setLoading] = useState(true);
  const [clearing, setClearing] = useState<CacheCategory | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    getCacheInfo()
      .then(
        (value) => alive && setInfo(value),
        () => alive && setMessage('缓存占用暂时无法读取'),
      )
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, []);

  const clear = useCallback(async (category: CacheCategory, options: ConfirmOptions) => {
    const plan = clearPlan(category, options);
    if (plan.length === 0) {
      setMessage(keptMessage(category));
      return;
    }
    setClearing(category);
    try {
      let last: CacheInfo | null = null;
      for (const step of plan) last = await clearCacheCategory(step);
      if (last) setInfo(last);
      setMessage(clearedMessage(category, options));
    } catch {
      setMessage(categoryLabel(category) + '清理失败，请稍后重试。');
    } finally {
      setClearing(null);
    }
  }, []);

  return { info, loading, clearing, message, clear };
}
