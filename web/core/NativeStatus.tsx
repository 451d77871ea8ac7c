import { useEffect, useState } from 'react';
import { invokeForPage, isNative } from './native';

// One line that shows the native side answering: the version it reports through a command.
export function NativeStatus() {
  const [text, setText] = useState(isNative() ? '正在连接本地程序…' : '本地程序不可用');
  useEffect(() => {
    if (!isNative()) return;
    let live = true;
    invokeForPage<string>('get_app_version').then(
      (version) => live && setText(`本地程序 ${version}`),
      (error) => live && setText(`本地程序出错: ${String(error)}`),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <span id="status" className="native-status" data-testid="native-status">
      {text}
    </span>
  );
}
