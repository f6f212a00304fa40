#pragma once
// Every text the engine shows or logs, in one place; %s marks what it names
// (a file, a folder, the system's or a tool's words). Included by the
// engine's own sources only.

namespace glimsor {

// ---- a file's way through the engine ---------------------------------------
inline constexpr const char* kUnsupportedFormat = "不支持的图片格式: %s";
inline constexpr const char* kBadSubfolder = "输出子目录不在输出目录之内: %s";
inline constexpr const char* kMarkFailed = "追加压缩标记失败: %s: %s";
inline constexpr const char* kReplaceFailed = "替换原文件失败: %s";
inline constexpr const char* kWriteFailed = "写入输出文件失败: %s";
inline constexpr const char* kCreateFailed = "创建输出文件失败: %s";
inline constexpr const char* kCloseFailed = "关闭输出文件失败: %s";
// A result never takes the name of a file that this program did not write.
inline constexpr const char* kOutputNotOurs = "输出位置已有同名文件 (不是本程序的压缩结果), 未覆盖: %s";
inline constexpr const char* kStoppedByCaller = "已停止, 原文件未改动: %s";
inline constexpr const char* kLostAsideLog = "替换失败后无法放回原文件, 它仍在工作目录中: %s";

// ---- the input checks --------------------------------------------------------
inline constexpr const char* kNotRegularFile = "不是普通文件: %s";
inline constexpr const char* kOnlineOnly = "仅在云端的文件 (OneDrive 等), 未下载, 未压缩: %s";
inline constexpr const char* kFileBusy = "此文件正由另一个 Glimsor 进程压缩: %s";
inline constexpr const char* kInputChanged = "原文件在压缩期间被改动, 未替换: %s";
// A photo is taken over only by a result that is like it in all but its bytes.
inline constexpr const char* kHardLinked = "此文件有多个硬链接, 替换会把它们拆成各自独立的文件, 未压缩: %s";
inline constexpr const char* kOwnerNotKept = "无法让压缩结果保留原文件的所有者, 未替换: %s";
inline constexpr const char* kAttributesNotKept = "无法让压缩结果保留原文件的访问控制列表或扩展属性, 未替换: %s";
inline constexpr const char* kBackupLeftLog = "照片旁有 .glimsor-backup 文件, 未作改动: %s";

// ---- the formats: each one's failure, then the tool's words and the cause ----
inline constexpr const char* kJpegFailed = "JPEG 压缩失败";
inline constexpr const char* kPngFailed = "pngquant 压缩失败";
inline constexpr const char* kGifFailed = "GIF 压缩失败";
inline constexpr const char* kWebpFailed = "WebP 转换失败";
inline constexpr const char* kGifWebpFailed = "GIF→WebP 转换失败";
inline constexpr const char* kNotJpeg = "JPEG 压缩失败: 不是 JPEG 文件";
// %s: the missing tool's name.
inline constexpr const char* kWebpToolMissing = "%s 未找到，无法转换 WebP";
inline constexpr const char* kNotWhole = "结果不是完整的 %s 文件";
inline constexpr const char* kPngChunksFailed = "pngquant 压缩失败: 无法写回颜色和像素密度信息: %s";
inline constexpr const char* kPngIncomplete = "PNG 数据不完整";
inline constexpr const char* kResultNotPng = "结果不是 PNG 文件";
inline constexpr const char* kResultPngBroken = "结果的 PNG 结构不完整";
inline constexpr const char* kHeicFailed = "HEIC 转换失败";
inline constexpr const char* kNotHeif = "不是 HEIC/HEIF 文件";
// %s: the missing tool's name.
inline constexpr const char* kHeicToolMissing = "%s 未找到，无法转换 HEIC";
inline constexpr const char* kHeicNoSize = "解码程序没有报告图片尺寸";
inline constexpr const char* kHeicSizeDiffers = "结果的尺寸与照片显示的尺寸 %dx%d 不同";
inline constexpr const char* kResultNotJpeg = "结果不是 JPEG 文件";
inline constexpr const char* kDensityFailed = "无法写入像素密度: %s";
inline constexpr const char* kResizeFailed = "改变图片尺寸失败";
inline constexpr const char* kResizerMissing = "%s 未找到，无法改变图片尺寸或转为 JPEG";

// ---- files left as they are on purpose, each naming the file -----------------
inline constexpr const char* kAnimatedPng = "动画 PNG, 保持原样 (压缩会只留下一帧): %s";
inline constexpr const char* kDataAfterJpeg = "JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样: %s";
inline constexpr const char* kDamagedJpeg = "JPEG 文件有损坏, 重新压缩会丢失数据, 保持原样: %s\n%s";

// ---- a size limit: nothing is kept but a result within it ------------------
// %s: the limit, the quality floor, the size there, the file.
inline constexpr const char* kLimitTooLarge =
    "无法达到大小上限 %s: 质量降到 %d (再低画面会明显受损) 仍有 %s, 不缩小图片尺寸就达不到, 未保存: %s";
inline constexpr const char* kLimitTooSmall =
    "达不到大小下限 %s: 上限之内的最高质量 %d 只有 %s, 不会用无用数据填充, 未保存: %s";
inline constexpr const char* kWebpLimitTooLarge =
    "无法达到大小上限 %s: WebP 结果仍有 %s, 不缩小图片尺寸就达不到, 未保存: %s";
inline constexpr const char* kWebpLimitTooSmall = "达不到大小下限 %s: WebP 结果只有 %s, 不会用无用数据填充, 未保存: %s";
// %s: the limit, the settings' lowest PNG quality, the size there, the file.
inline constexpr const char* kPngLimitTooLarge =
    "无法达到大小上限 %s: PNG 质量降到设置的最低值 %d 仍有 %s, 不缩小图片尺寸就达不到, 未保存: %s";
// %s: the limit; the exact pixels; the settings' lowest PNG quality; the size there; the file.
inline constexpr const char* kPngLimitTooLargeExact =
    "无法达到大小上限 %s: 尺寸须为 %dx%d, PNG 质量降到设置的最低值 %d 仍有 %s, 未保存: %s";
inline constexpr const char* kPngLimitTooSmall =
    "达不到大小下限 %s: 上限之内的最高 PNG 质量 %d 只有 %s, 不会用无用数据填充, 未保存: %s";
// %s: the limit, the fewest colours, the most lossiness, the size there, the file.
inline constexpr const char* kGifLimitTooLarge =
    "无法达到大小上限 %s: GIF 减到 %d 色、有损 %d (再低画面会明显受损) 仍有 %s, 尺寸已定, 不能缩小, 未保存: %s";
// %s: the limit, the smallest scale in per cent, the size there, the file.
inline constexpr const char* kGifScaledTooLarge = "无法达到大小上限 %s: GIF 缩小到 %d%% 仍有 %s, 未保存: %s";
inline constexpr const char* kGifLimitTooSmall =
    "达不到大小下限 %s: 上限之内最好的 GIF 只有 %s, 不会用无用数据填充, 未保存: %s";
inline constexpr const char* kOriginalBelowMin = "原图 %s 已小于大小下限 %s, 重新压缩只会用无用数据填充, 未保存: %s";
inline constexpr const char* kAlreadyWithinLimit = "原图 %s 已符合大小限制, 无需另存: %s";
inline constexpr const char* kIsLimitedResult = "是按大小限制生成的结果, 不再处理: %s";
inline constexpr const char* kLimitedResultExists = "已有按此限制生成的结果 %s, 不再重复: %s";
inline constexpr const char* kLimitWouldReplace = "按大小限制生成的结果不替换原图, 而输出位置正是原图, 未处理: %s";
inline constexpr const char* kIsResizedResult = "是按尺寸或像素密度限制生成的结果, 不再处理: %s";
inline constexpr const char* kWrongDimensions = "结果尺寸为 %dx%d, 不符合要求的 %dx%d, 未保存: %s";
// %s: the limit; the exact pixels; the quality floor; the size there; the file.
inline constexpr const char* kLimitTooLargeExact =
    "无法达到大小上限 %s: 尺寸须为 %dx%d, 质量降到 %d (再低画面会明显受损) 仍有 %s, 未保存: %s";
// Said with the result: what was done besides compressing.
inline constexpr const char* kShrunkToFit = "为达到大小上限, 尺寸缩小到 %dx%d";
inline constexpr const char* kFirstFrameOnly = "GIF 动画只保留了第一帧";
inline constexpr const char* kNoDensityInFormat = "GIF 和 WebP 不记录像素密度, 未写入 dpi";
inline constexpr const char* kDensityAloneNotWritten = "GIF 和 WebP 不记录像素密度, 未处理: %s";
inline constexpr const char* kNoResizeForFormat = "GIF 转 WebP 暂不支持改变尺寸, 未处理: %s";
inline constexpr const char* kNoLimitForFormat = "此格式暂不支持大小限制, 未处理: %s";

// ---- folders -----------------------------------------------------------------
inline constexpr const char* kNotBelowFolder = "文件 %s 不在所选目录 %s 中";
inline constexpr const char* kUnreadableFolder = "无法读取目录, 已跳过: %s: %s";

// ---- a failure explained: what is wrong, then what to do ----------------------
inline constexpr const char* kCauseNotFound = "文件不存在";
inline constexpr const char* kAdviceNotFound = "文件可能已被移动、改名或删除, 请找到它后重新添加";
inline constexpr const char* kCauseEmpty = "文件是空的";
inline constexpr const char* kAdviceEmpty = "文件里没有任何内容, 可能复制或下载没有完成, 请重新获取它";
// %s: the kind its bytes show ("PNG"), then the extension it has (".jpg").
inline constexpr const char* kCauseOtherKind = "这其实是 %s 图片 (扩展名是 %s)";
// %s: the extension the kind should have.
inline constexpr const char* kAdviceRename = "把扩展名改为 %s 后再压缩";
inline constexpr const char* kAdviceOnlyOurKinds = "只能压缩 JPEG、PNG 和 GIF 图片";
// %s: the kind the extension promises.
inline constexpr const char* kCauseNotImage = "文件内容不是 %s 图片";
inline constexpr const char* kAdviceNotImage = "文件可能已损坏, 也可能并不是图片, 请用看图软件打开确认";
inline constexpr const char* kCauseDamaged = "文件已损坏或不完整";
inline constexpr const char* kAdviceDamaged = "请用看图软件打开确认; 如有原始文件, 请重新复制或下载";
inline constexpr const char* kCauseTooLarge = "图片太大, 超出内存上限";
// %lld: the width and height its header gives.
inline constexpr const char* kAdviceTooLarge = "图片尺寸为 %lld×%lld, 压缩它所需的内存超出上限, 可先缩小尺寸再压缩";
// The causes the system gives are userReason's words (kFault*).
inline constexpr const char* kAdviceNoSpace = "请清理出一些磁盘空间后重试";
inline constexpr const char* kAdviceReadOnly = "请把文件复制到可以写入的磁盘, 或在设置中选择其他输出目录";
inline constexpr const char* kAdviceNoWrite = "请检查文件和所在文件夹的权限, 或取消文件的只读属性, 然后重试";
inline constexpr const char* kCauseNoRead = "没有读取权限";
inline constexpr const char* kAdviceNoRead = "请检查文件的权限后重试";
inline constexpr const char* kAdviceDiskGone = "请重新插入这张磁盘后重试";
inline constexpr const char* kAdviceDiskChanged = "请换回原来那张磁盘后重试";
inline constexpr const char* kAdviceInUse = "请关闭正在使用它的程序 (也可能是另一个 Glimsor) 后重试";
inline constexpr const char* kCauseChanged = "文件在压缩期间被改动";
inline constexpr const char* kAdviceChanged = "原文件未被替换, 请稍后重试";
inline constexpr const char* kCauseQuality = "达不到设定的 PNG 质量下限";
inline constexpr const char* kAdviceQuality = "在设置中调低 PNG 质量下限后重试";
inline constexpr const char* kCauseAnimatedPng = "动画 PNG, 压缩会只留下一帧";
inline constexpr const char* kCauseDataAfterJpeg = "JPEG 图像之后另有数据 (如动态照片的视频、景深图)";
inline constexpr const char* kCauseHardLinked = "此文件有多个硬链接";
inline constexpr const char* kAdviceLeftAsIs = "已保持原样, 以免丢失内容";
inline constexpr const char* kAdviceDamagedLeft = "已保持原样, 重新压缩会丢失还能读出的部分";
inline constexpr const char* kAdviceHardLinked = "已保持原样, 替换会把它们拆成各自独立的文件";
inline constexpr const char* kCauseUnsupported = "不支持的文件格式";
inline constexpr const char* kCauseSettings = "输出目录设置有误";
inline constexpr const char* kAdviceSettings = "请在设置中选择输出目录 (完整路径), 或改回在原目录保存";
inline constexpr const char* kCauseUnknown = "无法压缩此文件";
inline constexpr const char* kAdviceUnknown = "原文件未改动, 详情见说明";

// ---- the window's undo -------------------------------------------------------
inline constexpr const char* kNothingToRevert = "本次没有可还原的压缩: %s";
inline constexpr const char* kOriginalNotKept = "原图未保留, 无法还原: %s";
inline constexpr const char* kChangedSince = "文件在压缩后已被改动, 未还原: %s";
inline constexpr const char* kKeptOriginalGone = "保留的原图已丢失, 无法还原: %s";
inline constexpr const char* kRevertFailed = "还原失败: %s: %s";

// Why a photo replaced in place has no way back (the row says it).
inline constexpr const char* kNoRoomToKeep = "磁盘空间不足";
inline constexpr const char* kCopyBudgetUsed = "复制的原图已达本次上限";
inline constexpr const char* kKeepFailed = "原图无法保留";
inline constexpr const char* kRecordFailedLog = "无法记录保留的原图, 窗口异常退出后将无法找回: %s: %s";
inline constexpr const char* kKeepFailedLog = "无法保留原图以便还原: %s: %s";

// ---- why the system refused (userReason) ---------------------------------------
inline constexpr const char* kFaultReadOnly = "磁盘或文件夹是只读的";
inline constexpr const char* kFaultDenied = "没有写入权限";
inline constexpr const char* kFaultNoSpace = "磁盘空间不足";
inline constexpr const char* kFaultMissing = "文件或文件夹已不存在";
inline constexpr const char* kFaultBusy = "文件正被其他程序使用";
inline constexpr const char* kFaultDiskGone = "磁盘已移除";
inline constexpr const char* kFaultDiskChanged = "驱动器中已换成另一张磁盘";
// %d: the system's error number.
inline constexpr const char* kFaultOther = "系统错误 %d";
inline constexpr const char* kFaultUnknown = "系统拒绝了此操作";

}  // namespace glimsor
