import { errorText } from "../ui";
import { t, type MessageKey } from "../i18n";

// The back end words a backup's failure in fixed sentences (restic's failure by its kind,
// a target it refuses): each is told in the page's language with what to do. Any other
// text is the back end's own and is told as the page tells every failure.
const kFixed: Record<string, MessageKey> = {
  "未找到备份程序 restic：请先安装 restic（Debian 软件包 restic）。": "backend.backup.notInstalled",
  "无法连接备份位置：请检查网络、服务器或移动硬盘，连接恢复后会自动重试。": "backend.backup.unreachable",
  "备份密码不正确：请在备份设置中填写这个备份库的密码。": "backend.backup.wrongPassword",
  "备份位置还没有备份库：请先在备份设置中测试连接以创建备份库。": "backend.backup.noRepository",
  "备份位置空间已满：请清理空间或换一个位置后重试。": "backend.backup.full",
  "备份库正被另一个程序使用：请稍后重试。": "backend.backup.locked",
  "备份库已损坏：请运行检查，找出受损的快照。": "backend.backup.damaged",
  "备份已中止：程序正在退出，下次启动后会继续。": "backend.backup.stopped",
  "备份已中止。": "backend.backup.stopped",
  "备份失败：请检查备份设置后重试。": "backend.backup.other",
  "还没有设置备份位置：请先在备份设置中选择备份位置。": "backend.backup.noTarget",
  "还没有设置备份密码：请在备份设置中填写备份密码。": "backend.backup.noPassword",
  "无法准备 rclone 的登录信息：请确认已安装 rclone。": "backend.backup.noRclone",
  "备份文件夹必须是完整路径：请选择一个文件夹。": "backend.backup.folderNotAbsolute",
  "SFTP 地址无效：请按 sftp:用户@主机:/路径 填写。": "backend.backup.sftpInvalid",
  "rclone 位置无效：请按 rclone:远程名:路径 填写。": "backend.backup.rcloneInvalid",
  "备份位置为空：请填写备份位置。": "backend.backup.locationEmpty",
  "SFTP 端口无效：请填写 1 到 65535 之间的端口。": "backend.backup.portInvalid",
  "备份库已损坏，但找不到受损的快照：请运行 restic check 查看详情，或换一个备份位置重新备份。": "backend.backup.damagedUnknown",
};

const kCounted: Array<{ pattern: RegExp; key: MessageKey }> = [
  { pattern: /^备份库中有 (\d+) 个快照已损坏：/, key: "backend.backup.repositoryDamaged" },
];

const kPrefixed: Array<{ prefix: string; key: MessageKey }> = [
  { prefix: "备份设置文件已损坏（", key: "backend.backup.settingsDamaged" },
];

// A backup failure's text as the page tells it: the back end's text (a recorded failure,
// a test's answer) or a failed call.
export function backupFailureText(failure: unknown): string {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : undefined;
  if (text !== undefined) {
    const fixed = kFixed[text.trim()];
    if (fixed) return t(fixed);
    for (const { pattern, key } of kCounted) {
      const match = pattern.exec(text);
      if (match) return t(key, { count: Number(match[1]) });
    }
    for (const { prefix, key } of kPrefixed) if (text.startsWith(prefix)) return t(key);
  }
  return errorText(failure);
}
