import { errorText } from "../ui";
import { t, type MessageKey } from "../i18n";

// The back end words a backup's, a restore's and a move's failures in fixed sentences
// (restic's failure by its kind, a target or a file it refuses, what a restore or an
// import found): each is told in the page's language with what to do. Any other text is
// the back end's own and is told as the page tells every failure.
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
  "备份计划无效：请重新选择备份计划。": "backend.backup.scheduleInvalid",
  "备份频率无效：请选择每天或每周。": "backend.backup.intervalInvalid",
  "备份时间无效：请选择 0 到 23 点之间的整点。": "backend.backup.hourInvalid",
  "保留规则无效：请重新填写保留天数和周数。": "backend.backup.keepRulesInvalid",
  "保留规则无效：保留的天数和周数须为 1 到 1000 之间的整数。": "backend.backup.keepRulesInvalid",
  // Choosing what to restore.
  "请先选择要恢复的快照。": "backend.restore.noSnapshot",
  "快照编号无效：请从快照列表中选择一个快照。": "backend.restore.badSnapshot",
  "找不到这个快照：请刷新快照列表后重试。": "backend.restore.snapshotGone",
  "请说明要恢复的范围：全部，或者其中的一项。": "backend.restore.badScope",
  "请先选择要恢复的那一项。": "backend.restore.noItem",
  "恢复会改动你的数据，需要先确认。请在确认框里确认后再恢复。": "backend.restore.needsConfirm",
  // What a restore found in the snapshot.
  "这个快照没有可读的清单：它可能不是 Vantor 的备份。": "backend.restore.notOurs",
  "这份备份里没有清单，不是 Vantor 的备份。请选择另一个快照。": "backend.restore.notOurs",
  "这份备份的清单无法读取，可能来自更新版本的 Vantor。请先升级 Vantor 再恢复。": "backend.restore.newer",
  "这份备份不完整：缺少设置文件，恢复没有进行。请选择另一个快照。": "backend.restore.incomplete",
  "恢复的数据里的设置文件无法读取，恢复没有进行。请换一个快照再试。": "backend.restore.incomplete",
  "这份备份的清单不完整，无法找到这一项。请选择另一个快照。": "backend.restore.incomplete",
  "磁盘空间不足，恢复没有开始，当前的数据没有改动。请释放磁盘空间后重试。": "backend.restore.diskFull",
  "当前没有工作区文件夹，无法放入恢复的内容。请先打开一次工作区再试。": "backend.restore.noWorkspace",
  // A restart into a restored or imported world.
  "现在没有等待启用的恢复或导入，不需要重新启动。请先恢复整个快照或导入一个文件。": "backend.restore.noneWaiting",
  "Vantor 无法自己重新启动。请退出 Vantor 再打开，恢复的数据会在打开时启用。": "backend.restore.cannotRestart",
  // The one-file move.
  "请先选择导出文件的位置。": "backend.move.exportNoPath",
  "导出密钥需要一个密码来加密它们。请设置密码后再导出。": "backend.move.needsPassphrase",
  "磁盘空间不足，导出文件没有写完，原位置没有留下半个文件。请释放磁盘空间或换一个位置，然后重新导出。": "backend.move.exportDiskFull",
  "无法由密码生成密钥": "backend.move.cannotSeal",
  "无法生成随机数": "backend.move.cannotSeal",
  "无法加密密钥": "backend.move.cannotSeal",
  "请先选择要导入的文件。": "backend.move.importNoPath",
  "导入文件里的设置无法读取。请重新导出后再试。": "backend.move.importDamaged",
  "导入文件已损坏：其中一个文件比它声明的大小更长。": "backend.move.importDamaged",
  "导入文件已损坏：其中的清单或密钥部分大小不对。": "backend.move.importDamaged",
  "导入文件里的密钥部分已损坏，无法读取。": "backend.move.importDamaged",
  "导入文件里的条目太多，不像是 Vantor 导出的文件。": "backend.move.importUnsafe",
  "导入文件解开后太大，已停止导入。": "backend.move.importUnsafe",
  "导入文件里的密钥部分有不能接受的路径，已停止导入。": "backend.move.importUnsafe",
  "磁盘空间不足，导入没有完成，当前的数据没有改动。请释放磁盘空间后重新导入。": "backend.move.importDiskFull",
  "密码不对，导入文件里的密钥无法解开。请输入导出时设置的密码再试；不需要密钥时，也可以去掉“包含密钥”的导出重新导出。":
    "backend.move.wrongPassphrase",
  "导入文件的清单无法读取，可能来自更新版本的 Vantor。请先升级 Vantor 再导入。": "backend.move.importNewer",
  "这个导入文件包含用密码加密的密钥。请输入导出时设置的密码再导入。": "backend.move.needsImportPassphrase",
};

// The restore's item kinds as the back end names them in its sentences.
const kKindWords: Record<string, MessageKey> = {
  "稿件": "restore.kind.manuscript",
  "对话": "restore.kind.chat",
  "笔记文件夹": "restore.kind.notes-folder",
  "Kestrix 任务": "restore.kind.kestrix-task",
};

// Sentences around a name, a path, a count or the system's reason: the named groups are
// what the page keeps (a reason is the system's own words, in English).
const kPatterned: Array<{ pattern: RegExp; key: MessageKey }> = [
  { pattern: /^备份库中有 (?<count>\d+) 个快照已损坏：/, key: "backend.backup.repositoryDamaged" },
  { pattern: /^备份设置文件已损坏（/, key: "backend.backup.settingsDamaged" },
  // A run cut off by a fault of the program itself, its reason the program's own words.
  { pattern: /^备份失败：.*。请重试。$/s, key: "backend.backup.other" },
  { pattern: /^无法保存备份设置：(?<reason>.*)。请确认磁盘有空间后重试。$/s, key: "backend.backup.cannotSave" },
  { pattern: /^“.*”不是一个快照编号。请从快照列表里选择。$/s, key: "backend.restore.badSnapshot" },
  { pattern: /^不认识的(?:恢复范围|种类)“.*”。请选择.*$/s, key: "backend.restore.badScope" },
  { pattern: /^快照 (?<id>\S+) 已损坏，恢复没有开始，当前的数据没有改动。/, key: "backend.restore.damaged" },
  { pattern: /^这份备份不完整：清单里的“.*”不在其中，恢复没有进行。/s, key: "backend.restore.incomplete" },
  { pattern: /^无法在“(?<folder>.+)”旁边准备恢复用的文件夹（(?<reason>.*)）。$/s, key: "backend.restore.noScratch" },
  { pattern: /^无法把恢复的(?:数据|内容)放到“(?<path>.+)”（(?<reason>.*)）。请确认那里/s, key: "backend.restore.cannotPlace" },
  { pattern: /^这个快照里没有找到要恢复的 ?(?<kind>稿件|对话|笔记文件夹|Kestrix 任务)“(?<id>.*)”。请刷新列表后重试。$/s, key: "backend.restore.itemGone" },
  { pattern: /^“(?<path>.*)”不是一个文件的完整路径。请重新选择导出位置。$/s, key: "backend.move.exportNotFull" },
  { pattern: /^文件夹“(?<folder>.*)”不存在。请重新选择导出位置。$/s, key: "backend.move.exportNoFolder" },
  { pattern: /^无法准备导出（(?<reason>.*)）。请确认数据文件夹可以写入。$/s, key: "backend.move.cannotPrepare" },
  { pattern: /^无法准备备份内容（.*?）：(?<reason>.*)。请确认磁盘有空间后重试。$/s, key: "backend.move.cannotGather" },
  { pattern: /^导出文件没有写完（(?<reason>.*)）。原位置没有留下半个文件，请重试。$/s, key: "backend.move.exportIncomplete" },
  { pattern: /^无法在“(?<folder>.*)”写入导出文件（(?<reason>.*)）。请换一个可以写入的位置。$/s, key: "backend.move.exportCannotWrite" },
  { pattern: /^“(?<path>.*)”不是一个文件的完整路径。请重新选择要导入的文件。$/s, key: "backend.move.importNotFull" },
  { pattern: /^“(?<folder>.*)”不能用作工作区。请选择一个完整路径的文件夹。$/s, key: "backend.move.workspaceNotFull" },
  { pattern: /^“(?<folder>.*)”不能用作工作区：它包含或位于 /s, key: "backend.move.workspaceOverlaps" },
  { pattern: /^“(?<folder>.*)”里已经有别的文件。请选择一个空文件夹或新文件夹作为工作区。$/s, key: "backend.move.workspaceNotEmpty" },
  { pattern: /^导入文件已损坏（.*）。请重新导出后再试。$/s, key: "backend.move.importDamaged" },
  { pattern: /^导入文件里有不能接受的路径“.*”，不像是 Vantor 导出的文件，已停止导入。$/s, key: "backend.move.importUnsafe" },
  { pattern: /^导入文件里的“.*”不是普通文件或文件夹，已停止导入。$/s, key: "backend.move.importUnsafe" },
  { pattern: /^无法打开导入文件“(?<path>.*)”（(?<reason>.*)）。请确认文件还在并且可以读取。$/s, key: "backend.move.importCannotOpen" },
  { pattern: /^“(?<name>.*)”不是 Vantor 导出的文件(?:（.*）|：开头没有清单)。$/s, key: "backend.move.importNotOurs" },
  { pattern: /^无法创建导入用的文件夹“(?<folder>.*)”（(?<reason>.*)）。$/s, key: "backend.move.importNoScratch" },
];

// On the restore screen the backup settings are another group of 设置, and a damaged
// repository is checked snapshot by snapshot: these say where to go from there.
const kOnRestoreScreen: Partial<Record<MessageKey, MessageKey>> = {
  "backend.backup.noTarget": "backend.restore.noTarget",
  "backend.backup.noPassword": "backend.restore.noPassword",
  "backend.backup.wrongPassword": "backend.restore.wrongPassword",
  "backend.backup.unreachable": "backend.restore.unreachable",
  "backend.backup.noRepository": "backend.restore.noTarget",
  "backend.backup.damaged": "backend.restore.repositoryDamaged",
};

function toldKey(text: string): { key: MessageKey; values: Record<string, string | number> } | undefined {
  const fixed = kFixed[text.trim()];
  if (fixed) return { key: fixed, values: {} };
  for (const { pattern, key } of kPatterned) {
    const match = pattern.exec(text.trim());
    if (!match) continue;
    const values: Record<string, string | number> = { ...match.groups };
    if (typeof values.count === "string") values.count = Number(values.count);
    if (typeof values.kind === "string") values.kind = t(kKindWords[values.kind]!);
    return { key, values };
  }
  return undefined;
}

// A failure's text as the page tells it: the back end's text (a recorded failure, a test's
// or a plan's answer) or a failed call. `screen` names where it is shown when the words
// of what to do depend on it.
export function backupFailureText(failure: unknown, screen: "backup" | "restore" = "backup"): string {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : undefined;
  const told = text === undefined ? undefined : toldKey(text);
  if (!told) return errorText(failure);
  const key = (screen === "restore" && kOnRestoreScreen[told.key]) || told.key;
  return t(key, told.values);
}
