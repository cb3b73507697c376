#pragma once
// Writing methods of the common library into a module's own memory, and
// erasing it: the method list with its ticks, numbers and aliases, the
// free-space rule and the walk that sends each header and its stages and
// waits for every acknowledgement. The screen is TfrmWriteMethods. Main
// thread.
#include "methods/Exchange.h"
#include "modules/ZRMModule.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

inline constexpr int kAliasMax = 12;       // characters of an alias as sent
inline constexpr int kListNameMax = 60;    // characters of a listed name
inline constexpr int kWriteGraceMs = 100;  // added to each memory time-out
inline const QString kAliasSection = QStringLiteral("Aliace");

struct TWriteRow {
    bool Select = false;
    int No = 0;          // writing order; duplicates allowed
    QString ShortName;   // alias sent as the method's name, at most 12 characters
    QString Name;        // library name, at most 60 characters
    int32_t MethodId = 0;
};

class TWriteMethods {
public:
    std::vector<TWriteRow> Rows;  // kept in No order (equal numbers keep their order)
    QString ConfigPath;           // config.ini holding [Aliace]

    // The module of a typed address; exact address match in ZRMModules by default.
    std::function<ModulePtr(uint8_t)> Find;
    // Waits until the module's memory reply or the deadline (ms on
    // MsSinceStart) with the event loop running; PumpUntil by default.
    std::function<void(TZRMModule &, uint64_t deadline)> Wait;
    // Questions and messages; the program's boxes by default.
    TExchangeAsk Ask;
    // lbWriteState: the text while a method is written, empty when hidden.
    std::function<void(const QString &)> State;
    // A method as the library holds it (own values and stages).
    std::function<db::Result<bool>(int32_t methodId, TMethodAKB &m)> Load;

    explicit TWriteMethods(db::Connection &methods);

    // The methods shown in the common library, numbered 1, 2, 3 …, with
    // their aliases from [Aliace] (the first 12 characters of the name when
    // a method has none).
    db::Status Fill();
    void Toggle(size_t row);
    // The row takes the number and the list re-sorts; returns its new place.
    size_t SetNo(size_t row, int no);
    // The alias as typed goes into [Aliace] (every other key kept); the row
    // shows its first 12 characters. False, the row as it was and the
    // reason in `why`, when config.ini was not written.
    bool SetAlias(size_t row, const QString &typed, QString *why = nullptr);

    // 0..16 as typed (every address a connector serves), else none: no wrap
    // of larger numbers onto a module.
    static std::optional<uint8_t> Address(const QString &text);
    // Free bytes of the module at the typed address; 0 when there is none.
    int FreeSpace(const QString &addressText) const;
    // Stages that fit: (free - 32) / 31, cut toward zero (negative when not
    // even a header fits).
    static int Room(int freeMemory);

    enum class Outcome { NotFound, Done, Stopped, Busy };
    // "Передать в устройство": the ticked rows in No order, each header then
    // its stages, every request waited for once and never repeated. The
    // shut-down ends the walk at its next step (Stopped).
    Outcome WriteToDevice(const QString &addressText);
    // "Стереть": no question; tells the result.
    Outcome Erase(const QString &addressText);
    // A write or erase waits for the module.
    bool Busy() const { return busy_; }
    db::Connection &Connection() const { return methods_; }

private:
    ModulePtr FindTyped(const QString &addressText) const;
    bool Acknowledged(TZRMModule &m, int timeoutMs);
    void Sort();

    db::Connection &methods_;
    bool busy_ = false;
};
