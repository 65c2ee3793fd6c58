// The order in which a job's pages are sent to the device.
#pragma once

#include <cstdint>

namespace orvl::jobrunner {

// The order in which a job's pages go to the device: copy runs (one when
// uncollated), the pages of each run forwards or backwards (run 0 resumes
// after the pages already processed), each page repeated (uncollated) or
// once.
class PageOrder {
public:
    PageOrder(uint32_t first, uint32_t last, uint32_t done, uint32_t copies, uint32_t order)
        : first_(first), last_(last), done_(done), reverse_(order & 1), uncollated_(order & 2),
          runs_(uncollated_ ? 1 : copies), reps_(uncollated_ ? copies : 1) {}

    // The pages of one run, in order; count is the run's pages processed
    // before the page.
    class Run {
    public:
        Run(const PageOrder& o, uint32_t count)
            : o_(o), count_(count),
              page_(o.reverse_ ? int64_t(o.last_) - count : int64_t(o.first_) + count) {}
        bool next(int64_t* page, uint32_t* count) {
            if (page_ < int64_t(o_.first_) || page_ > int64_t(o_.last_))
                return false;
            *page = page_;
            *count = count_++;
            page_ += o_.reverse_ ? -1 : 1;
            return true;
        }

    private:
        const PageOrder& o_;
        uint32_t count_;
        int64_t page_;
    };

    Run run(uint32_t r) const { return Run(*this, r == 0 ? done_ : 0); }
    uint32_t runs() const { return runs_; }
    uint32_t reps() const { return reps_; }
    bool uncollated() const { return uncollated_; }
    // The last page of the last run's last repetition.
    bool final(uint32_t r, uint32_t i, int64_t page) const {
        return r + 1 == runs_ && i + 1 == reps_ &&
               (reverse_ ? page == int64_t(first_) : page == int64_t(last_));
    }

private:
    uint32_t first_, last_, done_;
    bool reverse_, uncollated_;
    uint32_t runs_, reps_;
};

} // namespace orvl::jobrunner
