// TypeScript declarations of the pop-up pages' JavaScript API (docs/page-api.md): every method
// with its arguments (their exact names, historic spellings included), its reply on success and
// on failure, and every event with its payload.
//
// Page API of kpivra 0.1.0: this version changes with the plug-in's whenever the bridge's methods,
// arguments, replies or events do. Compile with tools/typescript/kpivra-tsc.
//
//     /// <reference path="kpivra.d.ts" />
//     kpivra.call('setSize', { width: 300, height: 200 }).then(function (reply) { ... });
//
// A misspelt argument name is an error here; the host would silently use the default.
// Replies that differ between success and failure are unions: test a key before reading the rest.

declare namespace Kpivra {
    /** A dialog: `""` or none for the page's own, else an id that `createDialog` returned. */
    interface Target {
        id?: string;
    }

    type Ok = { callstatus: 'ok' };
    type Nothing = {};

    /** Main-window state flags: 0 normal, 1 minimised, 2 maximised, 4 full screen. */
    type WindowState = number;

    interface Geometry {
        x: number;
        y: number;
        width: number;
        height: number;
    }

    /** Every page method: its arguments and its reply. */
    interface Methods {
        // The dialog
        aboutToReady: { args: {}; reply: Nothing };
        setSize: { args: Target & { width?: number; height?: number }; reply: Nothing };
        adjustPos: {
            args: Target & { x?: number; y?: number; width?: number; height?: number };
            reply: Ok | { callstatus: 'error' };
        };
        setDialogVisible: { args: Target & { visible?: boolean }; reply: Ok | { callstatus: 'fail' } };
        showDialog: { args: Target; reply: Nothing };
        hideDialog: { args: Target; reply: Nothing };
        activateWindow: { args: Target; reply: Nothing };
        /** 1 normal (default), 2 always on top, 3 to the bottom. */
        setWindowStaysState: { args: Target & { staysState?: 1 | 2 | 3 | number }; reply: Nothing };
        closeDialog: { args: Target; reply: Nothing };
        createDialog: {
            args: { url: string; isShow?: boolean; isModal?: boolean; useOffScreenRendering?: boolean };
            /** No `id` when the dialog could not be made. */
            reply: { id?: string };
        };

        // The heartbeat
        /** `interval` in milliseconds, held to 1000 to 6000. */
        regHeartbeatMonitor: { args: { interval?: number }; reply: Nothing };
        heartbeat: { args: {}; reply: Nothing };

        // The surroundings
        getAvatarGeometry: { args: Target; reply: (Geometry & Ok) | { callstatus: 'error' } };
        getMainWindowGeometry: {
            args: {};
            reply:
                | (Geometry &
                      Ok & {
                          max_width: number;
                          max_height: number;
                          min_width: number;
                          min_height: number;
                          /** The scale factor, such as 1.5. */
                          dpi: number;
                      })
                | Nothing;
        };
        getCurrentWindowState: { args: Target; reply: { state: WindowState } | { callstatus: 'error' } };
        getOriginalTabType: { args: {}; reply: { tabType: string; callstatus: 'ok' } | { callstatus: 'fail' } };
        getCurrentTabType: { args: {}; reply: { tabType?: string } };
        /** Each screen's size in device pixels, such as `{"0": "(1920,1080)"}`. */
        getScreenList: { args: {}; reply: { screenlist?: { [index: string]: string } } };
        getPrimaryScreenIndex: { args: {}; reply: { index?: number } };
        getCurrentScreenIndex: { args: Target; reply: { index: number } };
        getBackupCenterWndProperty: {
            args: {};
            reply:
                | { result: Geometry & { visible: boolean } }
                | { callstatus: 'error'; errormsg: 'backupCenterWndProperty not found' };
        };
        getUserVipType: {
            args: {};
            reply: { callstatus: 'ok'; result: { member_ids: string } } | { result: 'error' };
        };
        getJoinPath: { args: { path?: string }; reply: { result: string } };
        getRegistryValue: {
            /** `defaltval` is spelt so. */
            args: { filename?: string; key?: string; defaltval?: string };
            reply: { value: string } | { errormsg: 'params error' };
        };
        querySwitch: { args: { switchName?: string; default?: boolean }; reply: { result: boolean } };
        querySwitchWithType: {
            args: { switchName?: string; switchType?: string; default?: boolean };
            reply: { result: boolean };
        };
        isMethodExists: { args: { method?: string }; reply: { isExists: boolean } };
        /** The text reaches the host log only when the plug-in's registry key turns logging on. */
        writeLog: { args: { info?: string }; reply: Nothing };

        // Configuration centre
        getCfxConfigurationData: {
            args: { projectId?: number; moduleId?: number };
            /** `configuration` is JSON text to parse. */
            reply: { result: 'ok'; configuration: string } | { result: 'data error' | 'instance error' };
        };
        addWatchCfxModule: { args: { moduleId?: number }; reply: { result: 'ok' | 'instance fail' } };
        addCfxFilter: {
            args: { filters?: { [name: string]: unknown } };
            reply: { result: 'ok' | 'filters empty' | 'instance error' };
        };
        removeCfxFilter: {
            args: { filters?: { [name: string]: unknown } };
            reply: { result: 'ok' | 'filters empty' | 'instance error' };
        };

        // Sign-in and the app-centre
        showGuideLoginPromptBar: {
            /** `context` is JSON text, such as `'{"text": "Sign in to sync"}'`. */
            args: { context?: string };
            reply: {
                result: 'ok' | 'guide login is false' | 'params empty' | 'pmw is empty' | 'pg is empty' | 'cob is empty';
            };
        };
        getLoginConfigInfo: {
            args: {};
            reply: { isLoginInfoExists: boolean; isForceLogin: boolean; result: 'ok' };
        };
        checkPluginCompatible: {
            args: {};
            reply: { result: 'ok'; SupportKtoviOptimize: true } | { result: 'fail'; SupportKtoviOptimize: false };
        };
        /** Any arguments; each value is passed on as its text. */
        showBubble: { args: { [name: string]: unknown }; reply: Nothing };
        fetchInfoList: {
            args: {};
            /** `reponseList` is spelt so. */
            reply:
                | { callstatus: 'ok'; reponseList: Array<{ type: 'user'; extra: string; data: unknown }> }
                | { callstatus: 'fail' };
        };

        // Local values
        setLocalValue: { args: { key?: string; value?: string }; reply: Ok | { callstatus: 'error'; errormsg?: 'not stored' } };
        getLocalValue: { args: { key?: string }; reply: { result: string; callstatus: 'ok' } | { callstatus: 'error' } };

        // The shell's modal state
        'kpivra.util.isModal': { args: {}; reply: { bModal: boolean } };
        'kpivra.util.listenModalEvent': { args: {}; reply: { msg: 'ok' | 'already listened' } };
        'kpivra.util.cancelListenModalEvent': { args: {}; reply: Nothing };

        // Workspace roaming: the outcome comes later as an event with the same taskId
        'skarnjsapi.setSynchronizeWorkSpace': {
            /** `forceLoin` is spelt so. */
            args: { turnOn?: boolean; forceLoin?: boolean };
            reply: { taskId: string } | { result: 'not login' };
        };
        'skarnjsapi.getSynchronizeWorkSpace': { args: {}; reply: { taskId?: string } };
    }

    type RoamingError = { result: 'error'; errormsg: 'CloudService asyncCall faild'; taskId: string };

    /** Every event and its payload. */
    interface Events {
        /** `result` is the message when it is a JSON object, else `{}`. */
        'event.kpivra.msgarrive': { callstatus: 'ok'; result: { [key: string]: unknown } };
        'event.kpivra.tabchange': { callstatus: 'ok'; newTabName: string; oldTabName: string };
        'event.kpivra.mainwindowhide': { callstatus: 'ok' };
        'event.kpivra.windowstatechange': { callstatus: 'ok'; oldState: WindowState; newState: WindowState };
        /** 13 moved, 14 resized. */
        'event.kpivra.geometrychange': { callstatus: 'ok'; event: 13 | 14 };
        'event.kpivra.switchstatechange': { callstatus: 'ok' };
        'event.kpivra.cfxconfigurationchange': { callstatus: 'ok'; projectId: number; moduleId: number };
        /** `acitonMsg` is spelt so. */
        'event.kpivra.notifygeneralrecommendactionmsg': { callstatus: 'ok'; acitonMsg: string };
        'event.kpivra.notifymouseleave': { callstatus: 'ok'; mouseleave: true };
        'event.kpivra.loginbarclosereason': { action: string; reason: string };
        'event.kpivra.skarnapihandleronsetroamingmode': { result: 'ok'; taskId: string } | RoamingError;
        /** `mode` is "auto", "manual", or "" when the host did not say. */
        'event.kpivra.skarnapihandlerongetroamingmode': { mode: string; result: 'ok'; taskId: string } | RoamingError;
        /** `modaless` is spelt so. */
        'event.kpivra.modalstatechange': { newState: 'modal' | 'modaless' };
    }

    /** What the host answers for a name that is no method or arguments that are no object (which
     *  the declarations above rule out). */
    type CallError = { callstatus: 'error'; errormsg: 'unknown method' | 'malformed arguments' | 'method failed' };

    interface Bridge {
        /** Calls a page method; resolves with its reply, never rejects for a host-side reason. */
        call<M extends keyof Methods>(name: M, args?: Methods[M]['args'] | null): Promise<Methods[M]['reply']>;
        /** Listens to an event; the function returned removes the listener again. */
        on<E extends keyof Events>(name: E, listener: (payload: Events[E]) => void): () => void;
    }
}

interface Window {
    kpivra: Kpivra.Bridge;
}

declare var kpivra: Kpivra.Bridge;
