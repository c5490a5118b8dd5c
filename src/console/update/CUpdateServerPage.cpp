/*
 * Shows each print server's version and update status, and sends packages to servers or to the
 * console. A status thread fills m_pairs and posts rows, then statuses, then the end of the query
 * to the page's thread, which does all the widget work. Rows carry an index into m_pairs, through
 * which one endpoint answer reaches several rows and a selected row finds its package address.
 * Downloads and transfers run in a worker under a modal dialog, and their results are read after
 * the worker is joined.
 */
#include "console/update/CUpdateServerPage.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/Prompts.h"
#include "console/update/CNamedPipeClient.h"
#include "console/update/CUpdateProgressDlg.h"
#include "console/update/ConsoleUpdate.h"
#include "console/update/UpdateStrings.h"
#include "db/CPrintServersSet.h"
#include "db/DbHelpers.h"
#include "platform/debugchannel/DebugChannel.h"
#include "platform/odbc/DbException.h"
#include "platform/win32/Win32Error.h"

#ifndef HALDCON_UPDATE_URL
#define HALDCON_UPDATE_URL "https://www.brayfield.example/varnholt/update"
#endif

namespace {

// Data kept on the server cell: the row's index into m_pairs, -1 when the server gave no usable
// answer, and the Win32 error of its query, 0 when the pipe did not fail.
constexpr int kIndexRole = Qt::UserRole;
constexpr int kErrorRole = Qt::UserRole + 1;

std::function<void()>& QuitHandler() {
  static std::function<void()> quit;
  return quit;
}

std::function<void(CUpdateProgressDlg&)>& ProgressObserver() {
  static std::function<void(CUpdateProgressDlg&)> observer;
  return observer;
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// "1460: This operation returned because the timeout period expired.", or the number alone.
QString ErrorWords(unsigned long error) {
  const std::string text = platform::Win32MessageText(static_cast<platform::DWORD>(error));
  return text.empty() ? QString::number(error) : QStringLiteral("%1: %2").arg(error).arg(Q(text));
}

// Counts bytes and keeps one of them free: with room 64, a 63-byte text stays whole and a 64-byte
// one is cut to 63. room must be at least 1.
std::string Cut(const std::string& s, std::size_t room) { return s.size() < room ? s : s.substr(0, room - 1); }

// A status is often wider than its column: the whole text shows as the cell's tip.
void SetStatus(QTreeWidgetItem* item, const QString& text) {
  item->setText(CUpdateServerPage::kStatus, text);
  item->setToolTip(CUpdateServerPage::kStatus, text);
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The columns' widths: the server and version columns as wide as they were drawn for, the status
// column as wide as the longest status the page itself writes in this font, so that none is cut.
constexpr int kServerWidth = 150;
constexpr int kVersionWidth = 100;
// Leaves 16 pixels beyond the widest text, so 250 pixels of text give 266. A failed transfer shows
// the error's words as well as its number, so FitColumns may still have to widen the column.
int StatusWidth(const QFontMetrics& fm) {
  int widest = 200;
  for (const QString& text : {updstr::Load(updstr::IDS_NOT_RUNNING), updstr::Load(updstr::IDS_KEY_REFUSED),
                              updstr::Format(updstr::IDS_CURRENT_VERSION, QStringLiteral("88.88.88.888")),
                              updstr::Format(updstr::IDS_NEW_VERSION, QStringLiteral("88.88.88.888")),
                              updstr::Load(updstr::IDS_UPDATE_SENT), updstr::Load(updstr::IDS_DOWNLOAD_FAILED),
                              updstr::Format(updstr::IDS_UPDATE_NOT_SENT, QStringLiteral("8888"))})
    widest = std::max(widest, fm.horizontalAdvance(text) + 16);
  return widest;
}

}  // namespace

CUpdateServerPage::CUpdateServerPage(UpdatePageOptions options, QWidget* parent)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Server update"), QSize(460, 300), parent), m_options(std::move(options)) {
  setObjectName(QStringLiteral("CUpdateServerPage"));
  if (m_options.endpoint.empty()) m_options.endpoint = HALDCON_UPDATE_URL;
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QString::number(IDC_LIST));
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setAllColumnsShowFocus(true);
  m_list->setColumnCount(0);
  m_info = new QLabel(this);
  m_info->setObjectName(QString::number(IDC_INFO));
  m_updateServers = new QPushButton(QStringLiteral("Update Selected Server(s)"), this);
  m_updateServers->setObjectName(QString::number(IDC_UPDATE_SERVERS));
  m_consoleVersion = new QLabel(this);
  m_consoleVersion->setObjectName(QString::number(IDC_CONSOLE_VERSION));
  m_consoleStatus = new QLabel(this);
  m_consoleStatus->setObjectName(QString::number(IDC_CONSOLE_STATUS));
  m_updateAdmin = new QPushButton(QStringLiteral("Update Administrator"), this);
  m_updateAdmin->setObjectName(QString::number(IDC_UPDATE_ADMIN));
  m_updateServers->setEnabled(false);
  m_updateAdmin->setEnabled(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Print servers:"), this), 0, 0, 1, 3);
  grid->addWidget(m_list, 1, 0, 1, 3);
  grid->addWidget(m_info, 2, 0, 1, 2);
  grid->addWidget(m_updateServers, 2, 2);
  grid->addItem(new QSpacerItem(0, 10), 3, 0);
  grid->addWidget(new QLabel(QStringLiteral("Administrator version:"), this), 4, 0);
  grid->addWidget(m_consoleVersion, 4, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Update status:"), this), 5, 0);
  grid->addWidget(m_consoleStatus, 5, 1, 1, 2);
  grid->addWidget(m_updateAdmin, 6, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(1, 1);
  // Room for the three columns whole.
  m_statusWidth = StatusWidth(QFontMetrics(m_list->font()));
  const QMargins margins = grid->contentsMargins();
  // With a status column of 266, a frame of 1, side margins of 9 and a scroll bar of 16 this is
  // 150 + 100 + 266 + 2 + 18 + 16 = 552, which wins over the 460 below.
  const int width = kServerWidth + kVersionWidth + m_statusWidth + 2 * m_list->frameWidth() + margins.left() +
                    margins.right() + m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  Layout().SetBaseSize(std::max(460, width), 300);
  setMinimumSize(Layout().BaseSize());
  resize(Layout().BaseSize());

  m_requery = new QTimer(this);
  m_requery->setSingleShot(true);
  connect(m_requery, &QTimer::timeout, this, [this] { StartServerQuery(); });
  connect(m_updateServers, &QPushButton::clicked, this, [this] { OnUpdateServers(); });
  connect(m_updateAdmin, &QPushButton::clicked, this, [this] { OnUpdateAdministrator(); });
  // Keyboard selection counts as a click on the list.
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { EvaluateServersButton(); });
}

CUpdateServerPage::~CUpdateServerPage() {
  // The flag goes up first so that a waiting pipe or endpoint query can give up. The join must
  // come before any member is destroyed, since the thread uses m_pairs, m_internet and m_lock, and
  // destroying a joinable std::thread would end the program. Qt drops messages still queued for
  // the page.
  m_cancel = true;
  if (m_statusThread && m_statusThread->joinable()) m_statusThread->join();
  m_statusThread.reset();
  m_internet.Close();
}

void CUpdateServerPage::SetQuitHandler(std::function<void()> quit) { QuitHandler() = std::move(quit); }

void CUpdateServerPage::SetProgressObserver(std::function<void(CUpdateProgressDlg&)> observer) {
  ProgressObserver() = std::move(observer);
}

void CUpdateServerPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  // Without an Internet session no query starts here: the list keeps its zero columns and both
  // buttons stay disabled.
  if (!m_internet.Open()) return;
  m_list->setHeaderLabels({updstr::Load(updstr::IDS_COL_SERVER), updstr::Load(updstr::IDS_COL_VERSION),
                           updstr::Load(updstr::IDS_COL_STATUS)});
  m_list->header()->resizeSection(kServer, kServerWidth);
  m_list->header()->resizeSection(kVersion, kVersionWidth);
  m_list->header()->resizeSection(kStatus, m_statusWidth);
  StartServerQuery();
  m_consoleVersion->setText(Q(update::ConsoleVersion()));
}

std::string CUpdateServerPage::MakeTempUpdateName() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return update::MakeTempUpdateName(static_cast<std::uint64_t>(ms), m_options.tempFolder);
}

// The pointer stays set until OnQueryEnded has joined the thread, so a call before that does
// nothing, even if the thread has already finished.
void CUpdateServerPage::StartServerQuery() {
  if (m_statusThread) return;  // one status thread at a time
  m_updateServers->setEnabled(false);
  m_updateAdmin->setEnabled(false);
  m_info->setText(updstr::Load(updstr::IDS_QUERYING));
  m_list->clear();
  m_pairs.Clear();
  {
    std::lock_guard l(m_lock);
    m_consoleAddress.clear();
    m_consoleStatusText.clear();
  }
  m_consoleStatus->clear();
  m_cancel = false;
  m_statusThread = std::make_unique<std::thread>([this] { EnumServerStatusThread(); });
}

// Messages from one thread run in the order posted, which the handlers rely on: rows must exist
// before OnPairStatus or OnServersAnswered looks for them.
void CUpdateServerPage::Post(std::function<void()> message) {
  QMetaObject::invokeMethod(this, std::move(message), Qt::QueuedConnection);
}

// version and language are written only on success. An answer that cannot be parsed returns false
// with error 0, so a caller can tell it from a pipe failure.
bool CUpdateServerPage::QueryServerUpdateInfo(const std::string& server, std::string& version, std::string& language,
                                              unsigned long* error, const std::atomic<bool>* cancel) {
  if (error) *error = 0;
  try {
    CNamedPipeClient pipe;
    // Set before Open, so that the wait for another computer's gateway can be cancelled as well as
    // the write and the read.
    if (cancel) pipe.SetCancelCheck([cancel] { return cancel->load(); });
    pipe.Open(update::PipePathOf(server));
    const std::string query = update::MakeQueryRecord();
    pipe.Write(query.data(), query.size());
    char answer[update::kBlockSize];
    unsigned long n = pipe.Read(answer, sizeof answer);
    pipe.Close();
    auto parsed = update::ParseServiceAnswer(answer, n);
    if (!parsed) return false;
    version = parsed->version;
    language = parsed->language;
    return true;
  } catch (unsigned long err) {
    if (error) *error = err;
    return false;
  }
}

void CUpdateServerPage::EnumServerStatusThread() {
  // 1. Each print server's version.
  try {
    CPrintServersSet set(nullptr, 3);
    set.SetDefaultConnect(m_options.connect);
    bool opened = set.Open();
    while (opened && !set.IsEOF() && !m_cancel) {
      ServerRow row;
      std::string version, language;
      // On failure the row keeps index -1, an empty version and the error; OnServersAnswered later
      // recognises it by the empty version.
      if (QueryServerUpdateInfo(set.m_ServerName, version, language, &row.error, &m_cancel)) {
        row.index = m_pairs.Intern(version, language);
        row.version = Cut(version, 64);
      }
      row.server = Cut(set.m_ServerName, 256);
      Post([this, row] { OnServerRow(row); });
      set.MoveNext();
    }
  } catch (const odbc::DbException& e) {
    // A database failure is only logged: the steps below go on with the servers read so far, and
    // the query still ends with its closing messages.
    platform::OutputDebugString(FormatDbException("CUpdateServerPage::EnumServerStatusThread", e) + "\n");
  }
  // Only the destructor raises the flag, and it joins the thread itself, so no closing message is
  // needed.
  if (m_cancel) return;

  // 2. The endpoint, once for each distinct version and language.
  bool anyService = false;
  const int pairs = m_pairs.Count();
  // If servers A and B run the same version and language and C another, the endpoint is asked
  // twice, and the first answer fills the rows of both A and B.
  for (int i = 0; i < pairs && !m_cancel; ++i) {
    auto pair = m_pairs.Get(i);
    auto answer = m_internet.QueryText(
        update::EndpointQuery(m_options.endpoint,
                              {{"mainttype", "service"}, {"serviceversion", pair->version}, {"language", pair->language}}),
        &m_cancel);
    if (!answer) continue;
    // The prefix alone decides whether the console is asked about later, even when the rest of the
    // answer falls to the default case below.
    if (update::StartsWith(*answer, "service,")) anyService = true;
    auto parsed = update::ParseEndpointAnswer(*answer, "service,");
    switch (parsed.kind) {
      case update::EndpointAnswer::Current:
        m_pairs.SetStatus(i, updstr::Format(updstr::IDS_CURRENT_VERSION, Q(pair->version)).toStdString());
        break;
      case update::EndpointAnswer::Newer:
        m_pairs.SetStatus(i, updstr::Format(updstr::IDS_NEW_VERSION, Q(parsed.version)).toStdString(),
                          parsed.address);
        break;
      default: m_pairs.SetStatus(i, parsed.status);
    }
    Post([this, i] { OnPairStatus(i); });
  }
  Post([this] { OnServersAnswered(); });

  // 3. The console itself, only when the endpoint answered for a service.
  if (anyService && !m_cancel) {
    const std::string own = update::ConsoleVersion();
    auto answer = m_internet.QueryText(
        update::EndpointQuery(m_options.endpoint,
                              {{"mainttype", "admin"}, {"adminversion", own}, {"language", update::kLanguage}}),
        &m_cancel);
    if (answer && update::StartsWith(*answer, "admin,")) {
      auto parsed = update::ParseEndpointAnswer(*answer, "admin,");
      // The page's thread reads both strings. An answer of any other kind leaves them empty, which
      // shows the IDS_NA text and keeps the console's button off.
      std::lock_guard l(m_lock);
      if (parsed.kind == update::EndpointAnswer::Current) {
        m_consoleStatusText = updstr::Format(updstr::IDS_CURRENT_VERSION, Q(own)).toStdString();
      } else if (parsed.kind == update::EndpointAnswer::Newer) {
        m_consoleStatusText = updstr::Format(updstr::IDS_NEW_VERSION, Q(parsed.version)).toStdString();
        m_consoleAddress = parsed.address;
      }
    }
  }
  // Has to be the thread's last act, because OnQueryEnded joins it and the page would wait for
  // whatever followed.
  Post([this] { OnQueryEnded(); });
}

void CUpdateServerPage::OnServerRow(const ServerRow& row) {
  auto* item = new QTreeWidgetItem;
  item->setText(kServer, Q(row.server));
  item->setText(kVersion, Q(row.version));
  item->setData(kServer, kIndexRole, row.index);
  item->setData(kServer, kErrorRole, static_cast<qulonglong>(row.error));
  // Each row goes in at the top, so servers read as A, B, C are listed C, B, A. The tree owns the
  // item from here.
  m_list->insertTopLevelItem(0, item);
  FitColumns();
}

void CUpdateServerPage::FitColumns() {
  // A longer server name or an endpoint's own answer widens its column (the list then scrolls)
  // rather than being cut.
  const int widths[] = {kServerWidth, kVersionWidth, m_statusWidth};
  // QTreeView makes sizeHintForColumn protected while its base has it public, hence the base
  // pointer. The widths follow the order of the Column enum: a 100-pixel version column whose
  // contents need 130 becomes 130, and one that needs 60 stays at 100.
  const QAbstractItemView* view = m_list;
  for (int c = kServer; c <= kStatus; ++c)
    m_list->header()->resizeSection(c, std::max(widths[c], view->sizeHintForColumn(c)));
}

void CUpdateServerPage::OnPairStatus(int index) {
  auto pair = m_pairs.Get(index);
  if (!pair) return;
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = m_list->topLevelItem(r);
    if (item->data(kServer, kIndexRole).toInt() == index) SetStatus(item, Q(pair->status));
  }
  FitColumns();
}

void CUpdateServerPage::OnServersAnswered() {
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = m_list->topLevelItem(r);
    if (!item->text(kVersion).isEmpty()) continue;
    item->setText(kVersion, updstr::Load(updstr::IDS_NA));
    // A gateway that refused our site key says so; anything else reads as no service.
    const bool refused = item->data(kServer, kErrorRole).toULongLong() == platform::kErrorAccessDenied;
    SetStatus(item, updstr::Load(refused ? updstr::IDS_KEY_REFUSED : updstr::IDS_NOT_RUNNING));
  }
  FitColumns();
}

void CUpdateServerPage::OnQueryEnded() {
  std::string address, status;
  {
    std::lock_guard l(m_lock);
    address = m_consoleAddress;
    status = m_consoleStatusText;
  }
  m_updateAdmin->setEnabled(!address.empty());
  m_busy = false;
  EvaluateServersButton();
  m_consoleStatus->setText(status.empty() ? updstr::Load(updstr::IDS_NA) : Q(status));
  m_info->clear();
  // The thread does nothing after posting this message, so the join is short. It must precede the
  // reset, and the reset must precede the signal so that a listener can start a new query.
  if (m_statusThread && m_statusThread->joinable()) m_statusThread->join();
  m_statusThread.reset();
  emit queryEnded();
}

// One selected row with a package address is enough to enable the button. During an update, or the
// wait for the next query, the button is left as it is.
void CUpdateServerPage::EvaluateServersButton() {
  if (m_busy || m_working) return;
  bool any = false;
  for (QTreeWidgetItem* item : m_list->selectedItems()) {
    auto pair = m_pairs.Get(item->data(kServer, kIndexRole).toInt());
    if (pair && !pair->address.empty()) any = true;
  }
  m_updateServers->setEnabled(any);
}

bool CUpdateServerPage::DownloadFile(const std::string& address, const std::string& file,
                                     update::ProgressSink* progress) const {
  return m_internet.DownloadFile(address, file, progress);
}

bool CUpdateServerPage::SendUpdateToServer(const std::string& server, const std::string& file,
                                           update::ProgressSink* progress, unsigned long* error) {
  if (error) *error = 0;
  if (progress) progress->SetPos(0);
  int fd = -1;
  try {
    CNamedPipeClient pipe;
    pipe.Open(update::PipePathOf(server));
    // Cancel reaches a write the service holds up, not only the next block.
    if (progress) pipe.SetCancelCheck([progress] { return progress->IsCancelled(); });
    fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The cast matters: the handler below catches exactly unsigned long, and a thrown value of
    // another integer type would pass it by.
    if (fd < 0) throw static_cast<unsigned long>(platform::Win32FromErrno(errno));
    off_t size = lseek(fd, 0, SEEK_END);
    // The size was found by seeking to the end, so the offset must go back to 0 before the first
    // read. An empty file, or a failed seek, leaves the bar's range unchanged.
    lseek(fd, 0, SEEK_SET);
    if (progress && size > 0) progress->SetRange(static_cast<std::uint64_t>(size));
    std::string record = update::MakeRecord(update::UpdateBegin);
    pipe.Write(record.data(), record.size());
    std::uint64_t sent = 0;
    for (;;) {
      // The throw skips the end record, so an abandoned transfer is never marked as complete.
      if (progress && progress->IsCancelled()) throw update::kErrorCancelled;
      char block[update::kBlockSize];
      std::size_t got = 0;
      // A block is full unless the file ends within it.
      while (got < sizeof block) {
        ssize_t n = read(fd, block + got, sizeof block - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw static_cast<unsigned long>(platform::Win32FromErrno(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      record = update::MakeRecord(update::UpdateData, std::string_view(block, got));
      pipe.Write(record.data(), record.size());
      sent += got;
      if (progress) progress->SetPos(sent);
      // A short block marks the end. With 1024-byte blocks a 2500-byte file goes as 1024, 1024 and
      // 452 bytes, and a 2048-byte file as 1024, 1024 and an empty block.
      if (got < sizeof block) break;
    }
    record = update::MakeRecord(update::UpdateEnd);
    pipe.Write(record.data(), record.size());
    pipe.Close();
    ::close(fd);
    return true;
  } catch (unsigned long err) {
    if (fd >= 0) ::close(fd);
    if (error) *error = err;
    return false;
  }
}

// work must call dlg.Close(), since Cancel alone does not end exec(). A worker may finish early:
// its close is queued and takes effect once exec() runs the event loop. The join keeps dlg and the
// caller's captured variables alive until the worker is done, and lets the caller read the results
// without a lock.
void CUpdateServerPage::RunWithProgress(const std::function<void(CUpdateProgressDlg&)>& work) {
  CUpdateProgressDlg dlg(this);
  if (ProgressObserver()) ProgressObserver()(dlg);
  std::thread worker([&] { work(dlg); });
  dlg.exec();
  worker.join();
}

void CUpdateServerPage::OnUpdateServers() {
  if (console::MessageBox(this, updstr::IDS_CONFIRM_SERVERS, updstr::Load(updstr::IDS_CONFIRM_SERVERS),
                          console::Buttons::YesNo, console::Icon::Question) != console::IDYES)
    return;
  m_updateServers->setEnabled(false);
  m_updateAdmin->setEnabled(false);
  // Clearing the selection below fires itemSelectionChanged; with m_working set,
  // EvaluateServersButton ignores it and the button stays disabled.
  m_working = true;
  // The selection in list order, with each row's package address.
  std::vector<QTreeWidgetItem*> rows;
  // rows and selected grow together, so an index in a pass addresses both. The item pointers are
  // used until the last pass, so the list must not be cleared before the loop ends.
  std::vector<update::SelectedServer> selected;
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = m_list->topLevelItem(r);
    if (!item->isSelected()) continue;
    auto pair = m_pairs.Get(item->data(kServer, kIndexRole).toInt());
    rows.push_back(item);
    selected.push_back({item->text(kServer).toStdString(), pair ? pair->address : std::string()});
  }
  // Servers with the same address share a pass and so one download: with selected rows 0 and 2 on
  // one address and row 1 on another, the first two go together. pass.rows[s] is the row of
  // pass.servers[s].
  for (const update::DistributionPass& pass : update::PlanDistribution(selected)) {
    for (std::size_t r : pass.rows) rows[r]->setSelected(false);
    struct Result {
      bool downloaded = false;
      bool sent = false;
      unsigned long error = 0;
    };
    std::vector<Result> results(pass.servers.size());
    // Each pass opens its own dialog with a fresh cancel flag, so Cancel applies to the current
    // pass only. Within that pass the flag stays raised, and the transfers to later servers stop
    // before their first data block.
    RunWithProgress([&](CUpdateProgressDlg& dlg) {
      SleepMs(m_options.workerDelayMs);
      dlg.SetText(QStringLiteral("Downloading update"));
      const std::string file = MakeTempUpdateName();
      if (DownloadFile(pass.address, file, &dlg)) {
        for (std::size_t s = 0; s < pass.servers.size(); ++s) {
          dlg.SetText(QStringLiteral("Distributing update to %1").arg(Q(pass.servers[s])));
          results[s].downloaded = true;
          results[s].sent = SendUpdateToServer(pass.servers[s], file, &dlg, &results[s].error);
        }
      }
      dlg.Close();
      unlink(file.c_str());
    });
    for (std::size_t s = 0; s < pass.servers.size(); ++s) {
      const Result& r = results[s];
      // downloaded is tested first: after a failed download no server was contacted, and an error
      // of 0 would say nothing.
      QString text = !r.downloaded ? updstr::Load(updstr::IDS_DOWNLOAD_FAILED) + QStringLiteral(": ") +
                                         Q(m_internet.LastError())
                     : r.sent      ? updstr::Load(updstr::IDS_UPDATE_SENT)
                                   : updstr::Format(updstr::IDS_UPDATE_NOT_SENT, ErrorWords(r.error));
      SetStatus(rows[pass.rows[s]], text);
    }
  }
  FitColumns();
  m_working = false;
  m_info->setText(updstr::Load(updstr::IDS_REFRESH_SOON));
  m_requery->start(m_options.requeryDelayMs);
  // Keeps the servers button off until the query started by the timer has ended, since
  // OnQueryEnded is what clears it.
  m_busy = true;
  emit distributionEnded();
}

void CUpdateServerPage::OnUpdateAdministrator() {
  if (console::MessageBox(this, updstr::IDS_CONFIRM_CONSOLE, updstr::Load(updstr::IDS_CONFIRM_CONSOLE),
                          console::Buttons::YesNo, console::Icon::Question) != console::IDYES)
    return;
  m_updateServers->setEnabled(false);
  m_updateAdmin->setEnabled(false);
  m_working = true;
  std::string address;
  {
    std::lock_guard l(m_lock);
    address = m_consoleAddress;
  }
  const std::string consoleFolder = m_options.consoleFolder.empty() ? update::ConsoleFolder() : m_options.consoleFolder;
  // Cancelled is only the starting value: it remains when the download fails with the cancel flag
  // raised, and then id stays 0 below and no message is shown.
  enum class Outcome { Cancelled, DownloadFailed, UnpackFailed, StartFailed, Started } outcome = Outcome::Cancelled;
  RunWithProgress([&](CUpdateProgressDlg& dlg) {
    SleepMs(m_options.workerDelayMs);
    dlg.SetText(QStringLiteral("Downloading update"));
    const std::string file = MakeTempUpdateName();
    if (DownloadFile(address, file, &dlg)) {
      dlg.SetText(QStringLiteral("Installing and restarting update"));
      switch (update::InstallConsoleUpdate(file, MakeTempUpdateName(), consoleFolder)) {
        case update::InstallResult::Started: outcome = Outcome::Started; break;
        case update::InstallResult::UnpackFailed: outcome = Outcome::UnpackFailed; break;
        case update::InstallResult::StartFailed: outcome = Outcome::StartFailed; break;
      }
    } else if (!dlg.IsCancelled()) {
      outcome = Outcome::DownloadFailed;
    }
    dlg.Close();
    unlink(file.c_str());
  });
  m_working = false;
  // Both buttons stay disabled on this path, because the process is about to end. The default exit
  // is queued, so this method returns before the application quits.
  if (outcome == Outcome::Started) {
    // The updater waits for this process to end before it replaces its files.
    if (QuitHandler()) QuitHandler()();
    else QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return;
  }
  // The console keeps running: say why, and offer the update again.
  int id = 0;
  QString text;
  switch (outcome) {
    case Outcome::DownloadFailed: id = updstr::IDS_CONSOLE_DOWNLOAD_FAILED; break;
    case Outcome::UnpackFailed: id = updstr::IDS_CONSOLE_UNPACK_FAILED; break;
    case Outcome::StartFailed: id = updstr::IDS_CONSOLE_START_FAILED; break;
    default: break;
  }
  if (id) {
    text = id == updstr::IDS_CONSOLE_START_FAILED
               ? updstr::Format(id, QStringLiteral("%1 is missing or cannot run").arg(update::kUpdaterName))
               : updstr::Load(id);
    if (id == updstr::IDS_CONSOLE_DOWNLOAD_FAILED) text += QStringLiteral("\n") + Q(m_internet.LastError());
    console::MessageBox(this, id, text, console::Buttons::Ok, console::Icon::Error);
  }
  // Undoes the disabling at the top. m_working is already false, so EvaluateServersButton decides
  // anew from the present selection.
  m_updateAdmin->setEnabled(!address.empty());
  EvaluateServersButton();
}
