#include "src/tolvex_d_loader.h"

#include "src/tolvex_d_readfile.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "platform/ui/ui_dialogs.h"
#include "utils/convert.h"
#include "utils/heap.h"

#include <ace/OS_NS_unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QInputEvent>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

std::atomic<unsigned> tasksSet{0};

// While the loader waits for its tasks no window closes (that would free
// what the load is still filling) and no input that reaches a control
// anyway, posted rather than queued by the window system, is taken.
class Loader_Input_Blocker : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close && !dynamic_cast<QInputEvent*>(event))
            return QObject::eventFilter(watched, event);
        event->ignore();
        return true;
    }
};

}  // namespace

void loader_wait_painting(const std::function<bool()>& running) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) return;
    Loader_Input_Blocker blocker;
    application->installEventFilter(&blocker);
    while (running()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
        // Each phase of a load ends up to one nap late: a short one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    application->removeEventFilter(&blocker);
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
