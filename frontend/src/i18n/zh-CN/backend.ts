// The back end's fixed texts (stage names, default titles, status sentences) as the page
// shows them; the table that picks these keys is in ../backendText.ts.
export const backend = {
  "backend.lane.discovery": "文件发现",
  "backend.lane.canonical_parse": "内容解析",
  "backend.lane.text_index": "文本索引",
  "backend.lane.citation_anchor": "引用锚点",
  "backend.lane.visual_index": "视觉索引",
  "backend.lane.retry_queue": "失败重试",
  "backend.toolCall": "交互式工具调用：{name}",
  "backend.memory.notRunYet": "记忆整理尚未运行。",
  "backend.diagnostics.uncleanShutdown": "检测到上次未正常退出",
  "backend.diagnostics.panic": "程序上次意外崩溃",
  "backend.report.trigger.startup_recovery": "启动时发现",
  "backend.report.trigger.user_feedback": "用户反馈",
  "backend.report.trigger.panic": "程序崩溃",
  "backend.report.status.pending": "待处理",
  "backend.report.status.uploaded": "已上传",
  "backend.kestrix.runnerIdle": "Kestrix 执行器空闲。",
  "backend.manuscripts.outsideRoot": "路径不在稿件目录内",
  "backend.manuscripts.notPackage": "这不是稿件包",
  "backend.manuscripts.exportNotAllowed": "不允许导出到此路径：{path}",
};
