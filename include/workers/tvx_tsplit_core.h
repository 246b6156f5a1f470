#ifndef TVX_WORKERS_TVX_TSPLIT_CORE_H
#define TVX_WORKERS_TVX_TSPLIT_CORE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "utils/intervals.h"
#include "utils/timestamp.h"
#include "workers/tvx_core_base.h"
#include "workers/tvx_tsplit_triggers.h"

class TVX_Event;
class TVX_TSplit_Manual_Mode_UDP_Interface;

// The trigger-splitting core "tsplit": cuts the stream of acquired-data
// blocks into events, in exactly one of five modes chosen by its
// configuration (trigger, PSD-data, block, manual; chop for events), and
// re-splits stored events by its trigger definitions when chop mode is off.
class TVX_TSplit_Core : public TVX_Core_Base {
public:
    static const std::string type_name;

    // The branch a unit's data object goes to.
    enum class Branch { none, trigger, psdp, block, manual, chop, resplit };

    TVX_TSplit_Core(const std::string& name, const std::string& program);
    ~TVX_TSplit_Core() override;

    using TVX_Core_Base::process_tvu;

    // 0 configured, -1 failed (the message is in the unit, the core is then
    // unconfigured).
    int load_conf(const TVX_Conf& conf);
    bool configured() const { return conf_ != nullptr; }

    // The branch for data of `class_name` under the loaded modes.
    Branch branch_for(const std::string& class_name) const;

    // The event's samples as text (time and offset-corrected analogue
    // values, one line per sample), appended to the unit's "save" list under
    // the unit's name.
    void save_txt(const TVX_Event& event);

    // "1, 3" for {0, 2} with ", " and 1.
    static std::string join_set(const std::set<unsigned>& set, const std::string& separator,
                                const unsigned& offset);
    // A copy moved left by x.
    static Intervals<float> shifted(const Intervals<float>& set, const float& x);

    // Read access for the modes and their tests.
    const TVX_Triggers& trigger_definitions() const { return triggers_; }
    float idle_time() const { return min_idle_time_; }
    uint32_t max_event_seconds() const { return max_event_length_; }
    float psdp_min_fraction() const { return psdp_min_length_; }
    uint32_t block_seconds() const { return block_length_; }
    uint32_t prepend_seconds() const { return prepend_; }
    float chop_seconds() const { return chop_block_length_; }
    bool complement() const { return complement_trigger_; }
    bool diags_off() const { return no_diags_; }
    bool txt_files() const { return save_txt_files_; }
    uint32_t buffered_samples() const { return buffer_ ? buffer_->samples() : 0u; }
    uint32_t pending_boundary() const { return block_boundary_; }
    // Manual mode's listener; null until a load selected manual mode.
    const TVX_TSplit_Manual_Mode_UDP_Interface* manual_listener() const { return manual_interface_.get(); }

    // A duration in seconds as a sample count at `rate` (truncated toward
    // zero), or none when it does not fit 32 bits.
    static std::optional<uint32_t> duration_samples(const uint32_t& rate, const long double& seconds);

    // The untriggered stretches around the triggered intervals `r` (ends
    // inclusive) of n samples: the lead-in [0, r[0].l], the gaps between
    // neighbours and the run-out [last r, n], each possibly empty.
    static std::vector<Intrvl<unsigned>> trigger_gaps(const Intervals<unsigned>& r, const uint32_t& n);

private:
    int process_tvu() override;
    // Trigger mode: appends the block and cuts at most one event.
    int process_acqdata();
    // Block mode: events of whole seconds, every block_length seconds or
    // around triggered blocks.
    int process_acqdata_block_mode();
    // PSD-data mode: stretches of psdp block_length seconds, handed on with
    // their triggered samples blanked, or refused.
    int process_psdp();

    // Appends the unit's block to `buffer_`, or starts `buffer_` with it when
    // there is none or the block's number is not above the buffer's
    // (compared unsigned).  True when `buffer_` was started anew.
    bool collect(const TVX_ACQ_Data& block);
    // True when `block` has the number and first time of a block whose
    // samples are still in `buffer_`: one sent again, not a restart.
    bool repeats_buffered(const TVX_ACQ_Data& block);
    // Notes a block put into `buffer_`; `fresh` when it started it.
    void note_collected(const TVX_ACQ_Data& block, const bool& fresh);
    // True when the configured durations fit sample counts at `rate`;
    // otherwise the configuration's refusal goes to the unit, whose data
    // stays as it is.  `idle_only` for the re-splitting of events.
    bool durations_fit(const uint32_t& rate, const bool& idle_only, const std::string& method);
    // A new event around a copy of `data`, with the configuration copy.
    std::unique_ptr<TVX_Event> new_event(const TVX_ACQ_Data& data) const;
    // The trigger diagnostics block of `event`, from a fresh evaluation of
    // its data without the drift check and without a shift.
    void add_fresh_diags(TVX_Event& event, const std::string& method);
    // A refused PSD stretch: to "dump" when asked, else deleted.
    void refuse_psdp(std::unique_ptr<TVX_Event> event, const std::string& text);
    // Re-splitting of a stored event by the triggers: one event per group of
    // triggered stretches, widened by the idle time.
    int process_event();
    // Chop mode: the event cut into pieces of chop_block_length seconds.
    int process_event_chop_mode();
    // Manual mode: blocks gathered while the listener's trigger is on, one
    // event when it goes off.
    int process_acqdata_manual_mode();
    // Replaces the unit's source event, its first "data" object, by the
    // pieces made from it.
    void replace_source(std::vector<std::unique_ptr<TVX_Event>>& pieces);
    // The diagnostics block of an event cut by the triggers, stored under the
    // core's name: the threshold channels, their pulses, the conditions' and
    // the result's, all moved left by `shift`.  A threshold on a channel the
    // event lacks is reported and left out.
    void add_trigger_diags(TVX_Event& event, const TVX_Triggers::Channel_Sets& channels,
                           const TVX_Triggers::Channel_Sets& conds, const Intervals<unsigned>& result,
                           const float& shift, const std::string& method);
    // Moves the block to the unit's "dump" list with the over-length message.
    void dump_buffer(std::unique_ptr<TVX_ACQ_Data>& block, const std::string& method);
    // Appends a produced event to "data", and its text dump when asked.
    void emit(TVX_Event* event);

    std::unique_ptr<TVX_Conf> conf_;
    TVX_Triggers triggers_;
    // Also read by the re-splitting of events under a mode key, which never
    // loads it: it starts defined.
    float min_idle_time_ = 0.0f;
    std::unique_ptr<TVX_ACQ_Data> buffer_;
    // The blocks in `buffer_`, oldest first, with their samples' total.
    struct Collected_Block {
        int32_t number;
        bool timed;  // without time entries a block never counts as a repeat
        Timestamp first;
        uint32_t samples;
    };
    std::deque<Collected_Block> collected_;
    uint64_t collected_samples_ = 0;
    std::unique_ptr<TVX_ACQ_Data> complement_buffer_;
    uint32_t event_counter_ = 0;
    bool complement_trigger_ = false;
    bool psdp_mode_ = false;
    uint32_t psdp_block_length_ = 1;
    float psdp_min_length_ = 1.0f;
    bool psdp_dump_unused_data_ = false;
    uint32_t max_event_length_ = 120;
    bool no_diags_ = false;
    bool block_mode_ = false;
    uint32_t block_length_ = 0;
    bool unconditional_ = false;
    uint32_t prepend_ = 0;
    uint32_t block_boundary_ = 0;
    bool save_txt_files_ = false;
    bool chop_mode_ = false;
    float chop_block_length_ = 0.0f;
    bool manual_mode_ = false;
    // The whole instance name, as the factory gave it: the listener's name.
    const std::string instance_name_;
    std::unique_ptr<TVX_TSplit_Manual_Mode_UDP_Interface> manual_interface_;
    bool manual_state_ = false;
};

#endif
