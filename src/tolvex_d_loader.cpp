#include "src/tolvex_d_loader.h"

#include "src/tolvex_d_readfile.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "platform/ui/ui_dialogs.h"
#include "utils/convert.h"
#include "utils/heap.h"

#include <ace/OS_NS_unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> tasksSet{0};

// While a wait runs, the windows shown when it began neither close (that
// would free what the work still uses) nor take input, whether the window
// system queued it, it was posted or it is sent straight to a control; a key
// they would take triggers no shortcut either.  Windows shown meanwhile are
// left alone: the message box of a queued call can be answered.
class Wait_Guard : public QObject {
public:
    Wait_Guard() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) held_.emplace_back(window);
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~Wait_Guard() override { QCoreApplication::instance()->removeEventFilter(this); }
    Wait_Guard(const Wait_Guard&) = delete;
    Wait_Guard& operator=(const Wait_Guard&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((!event->isInputEvent() && type != QEvent::Close && type != QEvent::Shortcut) || !held(watched))
            return QObject::eventFilter(watched, event);
        // A shortcut override taken means no shortcut runs for the key.
        if (type == QEvent::ShortcutOverride)
            event->accept();
        else
            event->ignore();
        return true;
    }

private:
    bool held(const QObject* object) const {
        for (const QObject* o = object; o; o = o->parent()) {
            if (o->isWidgetType()) {
                const QWidget* window = static_cast<const QWidget*>(o)->window();
                return std::any_of(held_.begin(), held_.end(), [window](const auto& w) { return w == window; });
            }
            if (o->isWindowType())
                return std::any_of(held_.begin(), held_.end(),
                                   [o](const auto& w) { return w && w->windowHandle() == o; });
        }
        return true;  // a shortcut of no window: the application's
    }

    // Guarded: a window freed meanwhile leaves no address a new one could take.
    std::vector<QPointer<QWidget>> held_;
};

void wait_painting(const std::function<bool()>& running, QEventLoop::ProcessEventsFlags flags) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) return;
    const Wait_Guard guard;
    while (running()) {
        QCoreApplication::processEvents(flags);
        // Each phase of a load ends up to one nap late: a short one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void loader_wait_painting(const std::function<bool()>& running) {
    wait_painting(running, QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

void wait_painting_dropping_input(const std::function<bool()>& running) {
    wait_painting(running, QEventLoop::AllEvents);
}

unsigned loader_tasks() {
    if (const unsigned set = tasksSet.load()) return set;
    const long processors = ACE_OS::num_processors_online();
    return processors > 0 ? static_cast<unsigned>(processors) : 1u;
}

void set_loader_tasks(unsigned tasks) { tasksSet = tasks; }

std::vector<std::vector<std::string>> deal_vehicle_files(std::vector<std::string> names, const std::string& dir,
                                                         bool allFiles, unsigned tasks) {
    tasks = std::max(tasks, 1u);
    ui::SortCaseInsensitive(names);
    std::vector<std::vector<std::string>> dealt(tasks);
    std::size_t k = 0;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (allFiles && !Convert::match(*name, "^\\d\\d\\d\\d-\\d\\d-\\d\\d\\.")) continue;
        dealt[k++ % tasks].push_back(dir + "/" + *name);
    }
    return dealt;
}

Tolvex_D_Loaded load_vehicle_files(const std::vector<std::vector<std::string>>& dealt, bool xml,
                                   const Tolvex_D_Reader& reader) {
    std::vector<std::unique_ptr<Tolvex_D_ReadFile>> tasks;
    for (std::size_t t = 0; t < dealt.size(); ++t) {
        tasks.push_back(std::make_unique<Tolvex_D_ReadFile>(xml, reader));
        // The rank is the place in the dealing: file i of task t was dealt
        // as number i * tasks + t.
        for (std::size_t i = 0; i < dealt[t].size(); ++i) tasks.back()->add_file(dealt[t][i], i * dealt.size() + t);
    }
    Tolvex_D_Loaded loaded;
    const Whole_Thread_Heaps heaps;
    std::vector<Tolvex_D_ReadFile*> started;
    for (auto& task : tasks) {
        if (task->activate(THR_NEW_LWP | THR_JOINABLE, 1) == 0)
            started.push_back(task.get());
        else
            task->svc();  // no thread to be had: read on this one
    }
    loader_wait_painting([&started] {
        return std::any_of(started.begin(), started.end(), [](Tolvex_D_ReadFile* t) { return t->thr_count() > 0; });
    });
    for (auto* task : started) task->wait();

    const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(dealt.size(), 1));
    if (!tasks.empty() && tasks.front()->counts()) {
        std::vector<Tolvex_D_Counted_File*> counted;
        for (const auto& task : tasks)
            for (auto& file : task->files_counted()) counted.push_back(&file);
        loaded.vehicles = tolvex_d_read_in_place(counted, threads, loader_wait_painting);
    } else {
        std::vector<Tolvex_D_File_Read> files;
        for (const auto& task : tasks)
            for (auto& file : task->files_read()) files.push_back(std::move(file));
        loaded.vehicles = tolvex_d_merge_files(std::move(files), threads, loader_wait_painting);
    }
    for (const auto& task : tasks) {
        const auto errors = task->errors();
        loaded.errors.insert(loaded.errors.end(), errors.begin(), errors.end());
    }
    return loaded;
}

void hand_to_list(std::vector<TVX_Vehicle>&& vehicles, TTVXD_VehicleList& list) {
    list.addVehicles(std::move(vehicles));
}
