// The KV_ operations: every one is a C++ function here and also a procedure registered under its
// own name, so a code text bound to an address can call it. Most act on the active server and
// raise a run-time error when there is none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv/export.h"
#include "kv/value.h"

namespace kv {

// ---- Steering the firing loop from the code it fires ----
// All act on the active server; the caller guarantees one exists.
KV_EXPORT void KV_SHUTDOWN();  // the shutdown flag is never cleared
KV_EXPORT void KV_RESTART();   // the firing loop clears it when it restarts the circuit scan
KV_EXPORT void KV_SDDOWN();    // direction 1
KV_EXPORT void KV_SDUP();      // direction 2
KV_EXPORT void KV_SDDU();      // direction 3
KV_EXPORT void KV_SDUD();      // direction 4, which fires like direction 2
// The start-up resistance, read when KV_FIREON starts.
KV_EXPORT void KV_SMSR(const Value& address);
// Selects the first circuit of the active server whose name is an exact match; a name that
// matches none keeps the previous selection.
KV_EXPORT void KV_WCIRCUIT(const Value& name);
// These do nothing without a working circuit.
KV_EXPORT void KV_SMRES(const Value& address);
KV_EXPORT void KV_SMSON();
KV_EXPORT void KV_SMSOFF();
KV_EXPORT void KV_EWCIRCUIT();
// With a working circuit: selects the first of its branches whose name is an exact match.
KV_EXPORT void KV_WBRANCH(const Value& name);
// These do nothing (or return nothing) without a working branch.
KV_EXPORT void KV_SSON();
KV_EXPORT void KV_SSOFF();
KV_EXPORT void KV_SPARALLEL(const Value& value);
KV_EXPORT Value KV_GBSS();
KV_EXPORT Value KV_GPARALLEL();
KV_EXPORT void KV_EWBRANCH();
// Kept for programs that call them; they do nothing.
KV_EXPORT void KV_MEFIREON();
KV_EXPORT void KV_REPSTART();
KV_EXPORT void KV_REPEND();

// ---- Circuits, branches and resistances, code bindings, and KV_CALLR ----
KV_EXPORT void KV_NEWR(const Value& code, const Value& address);
KV_EXPORT Value KV_CALLR(const Value& address);
KV_EXPORT Value KV_GRFUNC(const Value& address);
KV_EXPORT void KV_NEWCIRCUIT(const Value& name);
KV_EXPORT void KV_MRESIS(const Value& address);
KV_EXPORT void KV_MSWITCH(const Value& sw);
KV_EXPORT void KV_NEWBRANCH(const Value& name);
KV_EXPORT void KV_BPATO(const Value& value);
KV_EXPORT void KV_BSWITCH(const Value& sw);
KV_EXPORT void KV_NRESIS(const Value& name);
KV_EXPORT void KV_ADDRES(const Value& address);
KV_EXPORT Value KV_GACIRCUIT();
KV_EXPORT Value KV_GABRANCH();
KV_EXPORT Value KV_GARES();

// ---- The firing loop of a server ----
// Runs the active server's loop until its shutdown flag is found set; returns at once after
// the start-up resistance and the system work for a service server or when no circuit exists.
// The caller guarantees an active server.
KV_EXPORT void KV_FIREON();
// Fires every idle entry as its own server while the server active at that moment is not shut
// down; the caller's server is active again afterwards.
KV_EXPORT void KV_DOEVENTS();
// Runs the idle entries again and again until the seconds the text holds have passed.
KV_EXPORT void KV_SLEEPT(const Value& seconds);

// ---- Framework state and servers ----
KV_EXPORT void KV_ON();
KV_EXPORT void KV_NEWSERVER(const Value& name, const Value& type, const Value& eigenvalue);

// ---- The message check KV_CVSER ----
// True when the id is among the active server's connection ids (server field 29).
KV_EXPORT Value KV_VSL2ICA(const Value& id);
// Closes a connection on the receiving side: with the message table open on the disconnect
// record, drops the id from field 29, marks the connect request (record `id`) deleted under its
// record lock and returns to the disconnect record.
KV_EXPORT void KV_VSL2DFCA(const Value& id);

// ---- Networks of servers in one process (KV_NETS) ----
// Founds a network named after the active server and makes it the current network
// (KV_SYSMEM field 32).
KV_EXPORT void KV_SNEWNET();
// Adds a member to every network named like the current one; nothing while there is none.
KV_EXPORT void KV_SASER(const Value& name, const Value& type_number, const Value& eigenvalue);
// Name of the first network that lists the active server; empty text when none.
KV_EXPORT Value KV_GETNETNAME();
// Type of that network; nothing when none.
KV_EXPORT Value KV_GETNETTYPE();

// ---- Server types ----
// The active server's type number, 0 to 13.
KV_EXPORT int64_t KV_SERTYPE();
// The active server's name, trimmed and upper-cased.
KV_EXPORT Value KV_SERNAME();
// The active server's eigenvalue as stored.
KV_EXPORT Value KV_SEREIGEN();

// ---- The shared files of visibility level 2 ----
// Opens the shared file `name` in the shared directory, shared, in the first free work area,
// and selects it. While a shared file is open it only selects that one: the name is ignored.
// A missing directory or file is a run-time error with the system's code; a sharing violation
// takes the quiet recovery of the error path (the file then stays closed).
KV_EXPORT void KV_OVFILE(const Value& name);
// Closes the open shared file, if any; its work area, now free, stays selected.
KV_EXPORT void KV_CVFILE();

// ---- The 23 system events of a network ----
KV_EXPORT void KV_SYSON();
KV_EXPORT void KV_SYSOFF();
KV_EXPORT Value KV_SYSSTATUS();
// Events outside 1 to 23 are a run-time error (subsystem "KV").
KV_EXPORT void KV_SYSADD(const Value& event, const Value& address, const Value& type_number,
                         const Value& network);
// Removes every entry whose address and network name begin with the given ones (case and
// blanks kept; an empty text matches all) and whose type number equals the given one.
KV_EXPORT void KV_SYSDEL(const Value& event, const Value& address, const Value& type_number,
                         const Value& network);
// Fires the handlers registered under the active server's network while the system work is
// on; the verdict is the system flag as the last handler left it (true when none ran).
KV_EXPORT Value KV_SYSRUN(const Value& event);
KV_EXPORT void KV_SFON();
KV_EXPORT void KV_SFOFF();
// Register the active server's handlers for events 1 to 14, 15 to 20 and 21 to 23.
KV_EXPORT void KV_SRDATA();
KV_EXPORT void KV_SRCODE();
KV_EXPORT void KV_SRVETO();

// ---- System work ----
// False for a service server (types 7 to 13), whose firing loop then ends at once.
KV_EXPORT bool KV_SYSWORK();
// Names of the procedures a network server runs when it starts (KV_SYSMEM fields 34 to 37),
// each called by name without arguments and cleared after it ran.
KV_EXPORT void KV_SETDS(const Value& name);
KV_EXPORT void KV_SETCS(const Value& name);
KV_EXPORT void KV_SETVS(const Value& name);
KV_EXPORT void KV_SETSS(const Value& name);

// ---- The visibility level (KV_SYSMEM field 28) ----
// Sets the level to the number the text holds (0 when none). Level 3 is stored as 2 with the
// level-3 socket layer switched on (KV_SYSMEM field 43) and started (KV_L3STARTUP).
KV_EXPORT void KV_SVSL(const Value& level);
// The visibility level, a number.
KV_EXPORT Value KV_GVSL();
// The message check for the active server, once per turn of the firing loop: returns at once
// unless the level is 2; at level 2 it reads the shared message table.
KV_EXPORT void KV_CVSER();

// ---- Atoms, shells, subshells and their electrons ----
// Definition calls; what each does depends on KV_FLAG, KV_FLAG2 and KV_FLAG3.
KV_EXPORT void KV_NEWATOM(const Value& name);
KV_EXPORT void KV_NEWSHELL(const Value& name);
KV_EXPORT void KV_NEWSUBSHELL(const Value& name);
// The value defaults to the text "NULL" when only name and type are given, and to nothing
// (the type too) when only the name is given; code texts get the same by passing fewer
// arguments.
KV_EXPORT void KV_NEWVAR(const Value& name, const Value& type, const Value& value);
KV_EXPORT void KV_NEWVAR(const Value& name, const Value& type);
KV_EXPORT void KV_NEWVAR(const Value& name);
// Selects level 1 (atom), 2 (shell) or 3 (subshell) by name, stored as given.
KV_EXPORT void KV_SELECT(const Value& level, const Value& name);
KV_EXPORT Value KV_GAAN();
KV_EXPORT Value KV_GASN();
KV_EXPORT Value KV_GASSN();
// Publishes the selected subshell's variables and makes all its electrons the domain.
KV_EXPORT void KV_LOADSUBSHELL();
// Stores each variable's name, evaluated as an expression text, back into the variable and
// empties the domain.
KV_EXPORT void KV_UPLOADSUBSHELL();
// The active server's counters.
KV_EXPORT Value KV_AC();
KV_EXPORT Value KV_SC();
KV_EXPORT Value KV_SSC();
KV_EXPORT Value KV_EC();
KV_EXPORT Value KV_VC();
KV_EXPORT Value KV_RC();
KV_EXPORT Value KV_CC();
KV_EXPORT Value KV_BC();
KV_EXPORT Value KV_RESC();
KV_EXPORT Value KV_VETOSC();
KV_EXPORT Value KV_CHC();
KV_EXPORT Value KV_CONC();

// ---- Elements ----
// Creates an electron of the given type, valued "NULL", in the selected subshell and makes it
// the current element.
KV_EXPORT void KV_CNELE(const Value& name, const Value& type);
// The domain entry at the cursor (the current element's position in KV_VARS); 0 for none.
KV_EXPORT Value KV_EID();
KV_EXPORT Value KV_ENUM();
// Name and value of the current element; the empty text when there is none.
KV_EXPORT Value KV_ENAME();
KV_EXPORT Value KV_EVALUE();
// Sets the current element's value; nothing when there is none.
KV_EXPORT void KV_SEVALUE(const Value& value);
KV_EXPORT Value KV_AEC();
KV_EXPORT void KV_GTFE();
KV_EXPORT void KV_GTLE();
KV_EXPORT void KV_GTNE();
KV_EXPORT void KV_GTPE();
// Deletes the current element from the domain and its record from KV_VARS.
KV_EXPORT void KV_DAE();
// Deletes every record that the domain names, then puts a new empty domain in its place.
KV_EXPORT void KV_DAAE();
// Named lists: public variables holding lists of positions. KV_OEL opens one by its name.
KV_EXPORT void KV_OEL(const Value& name);
KV_EXPORT void KV_CEL(const Value& ignored);
// Appends / removes (every occurrence of) the current element's position in the open list.
KV_EXPORT void KV_AETL();
KV_EXPORT void KV_DEFL();
// Installs the very list given as the domain (held by reference, not copied); cursor 0.
KV_EXPORT void KV_SETDOMAIN(const Value& list);
KV_EXPORT void KV_CLOSEDOMAIN(const Value& ignored);
// The stack and queue over the loaded subshell.
KV_EXPORT void KV_PUSH(const Value& value);
KV_EXPORT Value KV_POP();
KV_EXPORT Value KV_FRONT();

// ---- Marks, copy and move ----
// Puts the trimmed mark in front of the trimmed name of every variable of the subshell. The
// atom and the subshell match exactly, the shell by prefix after trimming.
KV_EXPORT void KV_ADDMARK(const Value& mark, const Value& atom, const Value& shell,
                          const Value& subshell);
// Copies the variables of the selected subshell / of the first path to the destination, as
// new electrons; a list value is shared by the original and the copy.
KV_EXPORT void KV_COPYTA(const Value& atom, const Value& shell, const Value& subshell);
KV_EXPORT void KV_ACOPYTA(const Value& atom1, const Value& shell1, const Value& subshell1,
                          const Value& atom2, const Value& shell2, const Value& subshell2);
// Moves the variables to the destination: same records, new parent ids.
KV_EXPORT void KV_MOVETA(const Value& atom, const Value& shell, const Value& subshell);
KV_EXPORT void KV_AMOVETA(const Value& atom1, const Value& shell1, const Value& subshell1,
                          const Value& atom2, const Value& shell2, const Value& subshell2);

// ---- Reactions ----
// Creates a reaction of the active server, whatever the definition mode.
KV_EXPORT void KV_NEWREACTION(const Value& name);
// Adds an item to the active server's latest reaction (id 0 when it has none: never listed).
KV_EXPORT void KV_NEWRITEM(const Value& name, const Value& type);
// Activates the active server's reaction whose trimmed name begins with the trimmed given
// name (case ignored; the last such reaction wins), as a snapshot of its items.
KV_EXPORT void KV_AR(const Value& name);
KV_EXPORT void KV_UNAR();
// One family per kind: count, name at the cursor (the empty text when there is none) and the
// four cursor moves.
KV_EXPORT Value KV_GRVC();
KV_EXPORT Value KV_GRVN();
KV_EXPORT void KV_RGTFV();
KV_EXPORT void KV_RGTLV();
KV_EXPORT void KV_RGTNV();
KV_EXPORT void KV_RGTPV();
KV_EXPORT Value KV_GRAC();
KV_EXPORT Value KV_GRAN();
KV_EXPORT void KV_RGTFA();
KV_EXPORT void KV_RGTLA();
KV_EXPORT void KV_RGTNA();
KV_EXPORT void KV_RGTPA();
KV_EXPORT Value KV_GRSC();
KV_EXPORT Value KV_GRSN();
KV_EXPORT void KV_RGTFS();
KV_EXPORT void KV_RGTLS();
KV_EXPORT void KV_RGTNS();
KV_EXPORT void KV_RGTPS();
KV_EXPORT Value KV_GRSSC();
KV_EXPORT Value KV_GRSSN();
KV_EXPORT void KV_RGTFSS();
KV_EXPORT void KV_RGTLSS();
KV_EXPORT void KV_RGTNSS();
KV_EXPORT void KV_RGTPSS();

// ---- Virtual data files ----
KV_EXPORT void KV_NVDF(const Value& name, const Value& atom1, const Value& shell1,
                       const Value& subshell1, const Value& atom2, const Value& shell2,
                       const Value& subshell2);
// Opens the last registered file whose name begins with the given one (case and blanks
// significant). Nothing happens when the open file's name begins with it; a name that no
// file has is a run-time error.
KV_EXPORT void KV_OVDF(const Value& name);
KV_EXPORT void KV_CVDF();
KV_EXPORT void KV_SAREA(const Value& n);
KV_EXPORT Value KV_GAANUM();
KV_EXPORT Value KV_GAVDFNAME();
// Appends a record of empty fields and makes it current; needs an open file whose data
// subshell resolved.
KV_EXPORT void KV_ADDNR();
KV_EXPORT void KV_DELTR();
KV_EXPORT void KV_GOTOFR();
KV_EXPORT void KV_GOTOLR();
KV_EXPORT void KV_GOTONR();
KV_EXPORT void KV_GOTOPR();
KV_EXPORT Value KV_GRN();
KV_EXPORT Value KV_GRC();
// Loads the current record's fields into public variables named after them / writes the
// variables' values (each field name evaluated as an expression text) back.
KV_EXPORT void KV_LR();
KV_EXPORT void KV_UR();
// Finds the first record (from record 1 / from the record after the current one) for which the
// condition text, evaluated with the record loaded, is true. A condition that is not logical is
// a run-time error.
KV_EXPORT void KV_SEARABOUT(const Value& condition);
KV_EXPORT void KV_SEAROTHER();
KV_EXPORT Value KV_TAR();

// ---- Vessels ----
// Creates a vessel (KV_FLAG2 = 1) or adds a vessel item to the latest reaction (KV_FLAG2 = 2),
// while KV_FLAG is below 4.
KV_EXPORT void KV_NEWVESSEL(const Value& name);
// Opens the active server's vessel whose trimmed name begins with the trimmed given name (case
// ignored; the last such vessel wins), as a snapshot of its atom names.
KV_EXPORT void KV_OVESSEL(const Value& name);
KV_EXPORT void KV_CVESSEL();
KV_EXPORT void KV_GTFAA();
KV_EXPORT void KV_GTLAA();
KV_EXPORT void KV_GTNAA();
KV_EXPORT void KV_GTPAA();
// The name at the cursor; the empty text when there is none.
KV_EXPORT Value KV_ANAME();
KV_EXPORT Value KV_AACOUNT();
// Selects the name at the cursor, trimmed, as the atom (KV_SELECT level 1); nothing when there
// is no current name.
KV_EXPORT void KV_SAA();

// ---- The step map ----
// Step details of the procedure `name` executing `line`: "Called From: " followed by the goal,
// the step, the resistance and the lines (ending in a blank and a line end once the resistance
// has a base row), or empty when no binding's code text calls that procedure. Empty as well
// before KV_ON has created the tables.
KV_EXPORT std::string KV_ESMAP(const Value& name, const Value& line);
// Append one row each; KV_ON must have run.
KV_EXPORT void KV_ESARES(const Value& address, const Value& base);
KV_EXPORT void KV_ESAGOAL(const Value& address, const Value& goal);
// The step text is kept to its first 100 characters.
KV_EXPORT void KV_ESASTEP(const Value& address, const Value& text, const Value& first,
                          const Value& last);

// ---- Channels ----
// Creates a channel of the active server in the veto and channel section (KV_FLAG3 = 3).
KV_EXPORT void KV_NEWCHANNEL(const Value& name);
// Sets the type of the active server's most recent channel, in that section.
KV_EXPORT void KV_CHTYPE(const Value& type);
// Makes the named channel the active server's input channel (stored as given).
KV_EXPORT void KV_SICH(const Value& name);
// Selects and loads the subshell of the active server's first channel whose name begins with
// the given one (upper-cased, untrimmed; empty takes the first). False, changing nothing, when
// no channel of the active server matches.
KV_EXPORT Value KV_OPCH(const Value& name);
// Writes the loaded subshell's public variables back and empties the domain.
KV_EXPORT void KV_CLOSECH();
// Deletes every electron of the domain, data blocks included, and empties the domain.
KV_EXPORT void KV_CLEARCH();

// ---- Classes and their objects ----
// Defines a class of the active server and creates its class object, named like the class;
// `parent` nothing or empty: no parent.
KV_EXPORT void KV_NCLASS(const Value& name, const Value& parent, const Value& attribute_path,
                         const Value& method_path);
// Creates an object of the first class whose trimmed name begins with the trimmed class name
// (case counts) and runs its INIT method (CLASSINIT when the object is named like its class).
// An object name left out (nothing or blank) becomes "OBJ_" + the object number. Returns the
// object reference. A class that is not found ends the process.
KV_EXPORT Value KV_NOBJECT(const Value& object_name, const Value& class_name);
// Remove the first class / object whose trimmed name begins with the trimmed name (case
// counts); objects of a deleted class stay.
KV_EXPORT void KV_DELCLASS(const Value& name);
KV_EXPORT void KV_DELOBJECT(const Value& name);
// Splits a text at every occurrence of the separator ("." when left out or empty).
KV_EXPORT Value KV_HOOP1(const Value& text, const Value& separator);
// The names of the variables of the subshell "atom:shell:subshell", in table order.
KV_EXPORT Value KV_HOOP2(const Value& attribute_path);
// The names of the resistances of the branch "circuit\branch", in table order.
KV_EXPORT Value KV_HOOP3(const Value& method_path);

// ---- Connections ----
// All in the connection section (KV_FLAG3 = 4), on the active server's most recent connection.
KV_EXPORT void KV_NEWCONNECTION(const Value& name);
KV_EXPORT void KV_CONTYPE(const Value& type);
// Position 1 to 8; any other position changes nothing.
KV_EXPORT void KV_CONSET(const Value& value, const Value& position);
KV_EXPORT void KV_CONSERVER(const Value& server_name);

// ---- The level-3 socket layer ----
// Runs KV_IPCLI.
KV_EXPORT void KV_L3STARTUP();
// Makes the level-3 definitions in the active server (data model DATA, circuit SYS_C1, the
// veto DATA_ARRIVAL, the channels MY_INPUT_CHANNEL and MY_OUTPUT_CHANNEL, the connection MYCON
// to TCPIP, the methods' code) and fires Circuits\SYS_C1\B2\MAIN, which defines the class VSL3.
// Leaves the definition mode at KV_FLAG 4, KV_FLAG2 3, KV_FLAG3 4.
KV_EXPORT void KV_IPCLI();
// True when the server name has a service access point; then VSL3's SOCKET_ADDRESS and
// SOCKET_PORT hold its address and port. The active server must have the object VSL3.
KV_EXPORT Value KV_SSAP(const Value& server);
// Listens for remote connections when the active server's own name has a service access
// point (field 44 then true); otherwise nothing. LISTEN runs with field 43 false, as the
// services below do, so its requests reach the gateway even while a connect has linked.
KV_EXPORT void KV_STARTBIND();
KV_EXPORT void KV_ENDBIND();
// The level-3 services of the protocol: each runs VSL3's method with field 43 false, so the
// method's own requests take the level-2 path to the gateway.
KV_EXPORT void KV_L3CON();
KV_EXPORT void KV_L3DIS();
KV_EXPORT void KV_L3SD(const Value& data);
KV_EXPORT void KV_L3SV(const Value& value);
// Appends a service access point: server name, socket address and port, stored as given.
KV_EXPORT void KV_DSAP(const Value& server, const Value& address, const Value& port);

// ---- Member paths on objects ----
// The attribute's value, or the method's result. The first part may be THIS or THISOBJ (the
// current object) or MYSUPER (the current object, the method taken from further up the chain).
// A failed lookup ends the process; a missing method whose name begins with INIT or CLASSINIT
// gives nothing.
KV_EXPORT Value KV_OOP2(const Value& path);
// Sets the attribute: updates the object's first attribute whose name begins with the member,
// else adds it. A first part beginning with THIS names the current object.
KV_EXPORT void KV_OOP1(const Value& path, const Value& value);
KV_EXPORT void KV_WITHOBJ(const Value& name);
KV_EXPORT void KV_EWITHOBJECT();
// True while a method's resistance runs.
KV_EXPORT Value KV_CASMETHOD();

// ---- The connection protocol ----
// Selects the first connection (of any server, in table order) whose address fields each begin
// with the given text (upper-cased, untrimmed; an empty text matches anything). False, leaving
// the selection as it was, when none matches.
KV_EXPORT Value KV_SCC(const Value& atom, const Value& shell, const Value& subshell,
                       const Value& variable);
// Connects to the selected connection's targets; the selection must have been made.
KV_EXPORT void KV_CCONNECT();
// Send a value (the name of a target's veto) or data (a text stored in the target's input
// channel). False without sending when the connection is not accepted (level 1); otherwise
// nothing.
KV_EXPORT Value KV_CSV(const Value& value);
KV_EXPORT Value KV_CSD(const Value& data);
KV_EXPORT void KV_CDISCONNECT();
// For a receive veto handling a connect request: accept or refuse it.
KV_EXPORT void KV_ACCCON();
KV_EXPORT void KV_REFCON();
// True at level 2; at level 1 whether the active server's connection was accepted.
KV_EXPORT Value KV_CONACC();
KV_EXPORT void KV_RECVETO(const Value& name);
KV_EXPORT void KV_SENVETO(const Value& name);
// What the request being handled is: a connect, data or a value.
KV_EXPORT Value KV_RTCON();
KV_EXPORT Value KV_RTSD();
KV_EXPORT Value KV_RTSV();
// The value received (also at level 2: the handling of a value message sets it).
KV_EXPORT Value KV_RVNAME();
// Name, type and eigenvalue of the peer: the connecting server.
KV_EXPORT Value KV_GSSNAME();
KV_EXPORT Value KV_GSSTYPE();
KV_EXPORT Value KV_GSSEV();
// The shared directory.
KV_EXPORT void KV_SVSP(const Value& path);
KV_EXPORT Value KV_GVSP(const Value& ignored);
// Kept for programs that call them; they do nothing.
KV_EXPORT void KV_SIC(const Value& ignored);
KV_EXPORT void KV_CBT();
KV_EXPORT void KV_CET();
KV_EXPORT void KV_CSIC();
KV_EXPORT void KV_CSOC();
KV_EXPORT void KV_CCPF(const Value& a, const Value& b, const Value& c);
KV_EXPORT void KV_CCGF(const Value& a, const Value& b, const Value& c);
KV_EXPORT void KV_GVDEC();

// ---- Vetos ----
// Creates a veto of the active server in the veto and channel section (KV_FLAG3 = 3).
KV_EXPORT void KV_NEWVETO(const Value& name);
// Sets the type of the active server's most recent veto, in that section.
KV_EXPORT void KV_VTYPE(const Value& type);

// ---- Tables changed in place ----
// KV_RESISTANCES, the code bindings, and KV_RES, the resistances of the branches, handed out
// for changes in place: what the binding index and the firing loop keep of them is looked at
// anew. A program that changes a record of either in place takes the table through these for
// each change. KV_ON must have run.
KV_EXPORT List& binding_table();
KV_EXPORT List& resistance_table();

namespace message_table {
// How many requests to the message table were not written since KV_ON: a refused lock
// (reported by the console line, never retried) or an append abandoned on the error path. A
// program that must not lose a request compares this before and after sending and sends again.
KV_EXPORT uint64_t unwritten_requests();
// The targets of the last write that got nothing, in order: what to send to again.
KV_EXPORT const std::vector<Value>& refused_targets();
}  // namespace message_table

}  // namespace kv
