/* Commands of the chat channel, the same numbers as the program's. */
var SEND_MSSAGE = 1;
var SYNC_DEVICE_LIST = 2;
