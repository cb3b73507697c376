#pragma once
// The data module: both database connections, the schema of a new file, the
// clean-up at every start, the linked queries of the method screens with their
// calculated fields, and the method operations. Main thread only.
#include "platform/Db.h"
#include "platform/DbDataSet.h"

#include <functional>
#include <memory>
#include <vector>

// Current and voltage entries typed in the method chooser since the start,
// one row per (method, model); kept in memory only.
class TUserParamsTable {
public:
    struct Row {
        int32_t method_id = 0;
        int32_t model_id = 0;
        double I = 0;  // A
        double U = 0;  // V
    };
    const Row *find(int32_t methodId, int32_t modelId) const;
    void set(int32_t methodId, int32_t modelId, double I, double U);
    size_t size() const { return rows_.size(); }

private:
    std::vector<Row> rows_;
};

class TDM {
public:
    static inline const QString kMethodsFile = QStringLiteral("Methods.db");
    static inline const QString kAKBFile = QStringLiteral("AKB.db");
    static constexpr int kAKBBusyTimeoutMs = 5000000;
    // Lock wait while the files are checked at start-up: a file locked by
    // another program is reported instead of waiting for the full time-out.
    static constexpr int kStartupBusyTimeoutMs = 2000;

    // Opens (or creates) both files in `folder`, cleans the methods file and
    // opens the queries. A failure comes back as a message for the operator.
    static db::Result<std::unique_ptr<TDM>> Create(const QString &folder);
    ~TDM();

    std::unique_ptr<db::Connection> Connection;     // Methods.db
    std::unique_ptr<db::Connection> AKBConnection;  // AKB.db

    db::DataSet qModelTypes;
    db::DataSet qModeles;
    db::DataSet qMethodsAKB;
    db::DataSet qStages;
    db::DataSet qAKB;
    db::DataSet qMethodsGP;  // general purpose, SQL set by each user

    TUserParamsTable tblMetUserParams;

    // 1 while the methods browser is in edit mode: hidden rows are listed.
    int ShowHidden = 0;
    // Set by the method editor; called with qStages when its row moves.
    std::function<void(db::DataSet &)> OnStagesScroll;

    // A new query with no SQL on one of the two connections; the caller owns it.
    std::unique_ptr<db::DataSet> NewQuery(db::Connection &c) const;

    bool HasUserParams(int32_t methodId, int32_t modelId) const;
    // Leaves I and U unchanged when the pair has no entry.
    void GetUserParams(int32_t methodId, int32_t modelId, double &I, double &U) const;
    void SetUserParams(int32_t methodId, int32_t modelId, double I, double U);

    // New method linked (hidden) to every model and offered for the given
    // model and the universal entry; returns its id.
    db::Result<int32_t> AddMethod(int32_t modelId);
    // Deletes the method and its links; its stage rows stay.
    db::Status DeleteMethod(int32_t methodId);
    // Adds a hidden link for every model and method pair that has none.
    db::Status LinkAllMethods();

    // The scroll chain.
    db::Status qModelTypesAfterScroll();
    db::Status qModelesAfterScroll();
    db::Status qMethodsAKBAfterScroll();
    db::Status qStagesAfterScroll();
    void qMethodsAKBCalcFields(db::CalcRow &r) const;
    void qStagesCalcFields(db::CalcRow &r) const;

private:
    TDM();
    void setUpQueries();
    db::Status openQueries();
};

// The program's data module, set by the start-up once it is created.
extern TDM *DM;
