#!/usr/bin/python3
"""Administers a running host: adds a user with a storage folder and limit and a
sync group with two members, reads the user's statistics through the file host
as its client would, and lists the history events."""

import argparse
import datetime
import secrets
import sys

import dbus

from file_host_client import FileHostClient

SERVICE = "com.caldrin.ZAVServe"
EVENTS = ["Startup", "Shutdown", "RecoverStartup", "UserPaused", "UserResumed", "UserLogin",
          "UserLogout", "FileUploaded", "FileDownloaded", "ServicePaused", "ServiceOffline",
          "ServiceResumed", "IPAddressBlocked"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("storage_folder", help="where the new users keep their files")
    parser.add_argument("--limit", type=int, default=1 << 30, help="the user's storage limit in bytes")
    parser.add_argument("--system", action="store_true", help="the host runs on the system bus")
    args = parser.parse_args()

    # The host keeps an object while this connection holds it: one connection
    # for every call, objects let go when the script leaves the bus.
    bus = dbus.SystemBus() if args.system else dbus.SessionBus()

    def interface(path, name):
        return dbus.Interface(bus.get_object(SERVICE, path), "com.caldrin.ZAVServe." + name)

    factory = interface("/com/caldrin/ZAVServe/Factory", "Factory")

    def create(class_name, interface_name):
        path = factory.CreateInstance(class_name)
        return path, interface(path, interface_name)

    def value(reply):  # each out-value but an object path follows a "written" flag
        return reply[1]

    _, master = create("ZAVMaster", "IZAVMaster")
    master.SyncStartup()

    def add_user(name, limit=0, user_type=0, group_id="", access_id=""):
        path, user = create("User", "IUser")
        user.put_FriendlyName(name)
        user.put_StorageFolder(args.storage_folder)
        user.put_StorageLimit(limit)  # bytes; 0 for none
        user.put_UserType(user_type)  # 0 archive, 1 sync
        user.put_SyncGroupId(group_id)
        user.put_AccessId(access_id)  # the client's first login carries it
        master.AddUser(path)
        return value(user.get_Id())

    suffix = secrets.token_hex(4)
    name, access_id = "alice-" + suffix, secrets.token_hex(16)
    user_id = add_user(name, args.limit, access_id=access_id)
    print("user %s: %s" % (name, user_id))

    group_path, group = create("SyncGroup", "ISyncGroup")
    group.put_FriendlyName("team-" + suffix)
    group.put_StorageFolder(args.storage_folder)
    master.AddSyncGroup(group_path)
    group_id = value(group.get_Id())
    members = [add_user(member + "-" + suffix, user_type=1, group_id=group_id) for member in ("bob", "carol")]
    print("sync group team-%s: %s, members %s" % (suffix, group_id, " ".join(members)))

    # The first login activates the account with the password it sends.
    client = FileHostClient(interface(factory.CreateInstance("FileHost"), "IFileHost"),
                            value(master.get_HostId()), user_id, name)
    status = client.login(password=secrets.token_hex(8), access_id=access_id)
    if status != 0:
        sys.exit("Login answered %d" % status)
    status, figures = client.get_stats()
    client.logout()
    if status != 0:
        sys.exit("GetStats answered %d" % status)
    print("statistics of %s: %s" % (name, " ".join("%s=%d" % item for item in figures.items())))

    event_path, event = create("EventNotification", "IEventNotification")
    handle = value(master.OpenHistoryEventSearch())
    print("history:")
    while True:
        master.GetNextHistoryEvent(handle, event_path)  # empties the event after the last
        if not value(event.get_Id()):
            break
        date = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=float(value(event.get_Date())))
        event_id = int(value(event.get_EventId()))
        print("  %s %s %s" % (date.strftime("%Y-%m-%d %H:%M:%S"),
                              EVENTS[event_id] if event_id < len(EVENTS) else event_id,
                              value(event.GetStringAtIndex(0))))
    master.CloseHistoryEventSearch(handle)


if __name__ == "__main__":
    main()
