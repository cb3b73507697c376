#pragma once
// What a module needs from the connector that serves it. The connector
// implements it; tests use a small fake.
class TZRMModule;

struct IModuleLink {
    virtual ~IModuleLink() = default;

    // The link is open; requests are queued only then. Called from the main
    // thread and the connector thread.
    virtual bool IsOpen() const = 0;

    // m's device took a new address (main thread): m moves from fromAddr's
    // slot into toAddr's. Only when fromAddr's slot holds m and toAddr's is
    // empty (or m's): a slot another module holds stays its own, and m then
    // keeps its place. True when m is in toAddr's slot.
    virtual bool MoveSlot(TZRMModule *m, int fromAddr, int toAddr) = 0;

    // A request was queued for a module on this link (any thread, called
    // outside the module's lock): lets the connector wake its thread.
    virtual void RequestQueued() {}

    // How many modules the link serves (any thread): a module's turn comes
    // once a sweep over them.
    virtual int ModulesServed() const { return 1; }
};
