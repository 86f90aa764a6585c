#pragma once

#include <string_view>

// The scripts that a drawing page carries (see widget_page.hpp). The
// framing chat page and the page speak through window messages:
// {vexaTheme: "dark"|"light"} in, {kelvaneExport: id, format, scale} in and
// {kelvaneExported: id, data, errors} or {kelvaneExported: id, error} out,
// and {kelvaneWidgetHeight: px, vector} out.
namespace vexa::agent::widget {

// First script of the head: `sendPrompt` as a no-op, `__kvErrors` and the
// error box for every script error.
inline constexpr std::string_view kErrorBridgeScript =
    R"js(window.sendPrompt=function(){};window.__kvErrors=[];window.addEventListener('error',function(e){var m=String((e&&e.message)||'未知错误');window.__kvErrors.push(m);var d=document.createElement('div');d.className='kw-error';d.textContent='图里的脚本出错：'+m;(document.body||document.documentElement).appendChild(d);});)js";

// After Chart.js: the library defaults from the page's theme variables,
// published as `__vexaSyncChartTheme`.
inline constexpr std::string_view kChartThemeScript =
    R"js((function(){function sync(){if(typeof Chart==='undefined')return;var cs=getComputedStyle(document.documentElement);function v(n){return cs.getPropertyValue(n).trim();}var d=Chart.defaults;d.font.family=v('--font-sans');d.font.size=12;d.color=v('--color-text-secondary');d.borderColor=v('--color-border-tertiary');d.animation=false;var all=Chart.instances||{};Object.keys(all).forEach(function(k){all[k].update('none');});}window.__vexaSyncChartTheme=sync;sync();})();)js";

// `kelvaneVector()`, `kelvaneExport(format, scale)` and the answer to the
// chat page's export requests. Exports carry styles inline (classes are
// dropped), so SVG elements keep their markers too: without them the arrow
// heads of the `arr` lines would be lost.
inline constexpr std::string_view kExportBridgeScript = R"js((function(){
var NS='http://www.w3.org/2000/svg';
var SVG_PROPS=['fill','stroke','stroke-width','stroke-dasharray','stroke-linecap','stroke-linejoin','stroke-opacity','fill-opacity','opacity','font-family','font-size','font-weight','font-style','text-anchor','dominant-baseline','letter-spacing','visibility','display','marker-start','marker-mid','marker-end'];
function drawn(){return Array.prototype.filter.call(document.body.children,function(e){return e.localName!=='script';});}
function vector(){var k=drawn();return k.length===1&&k[0].namespaceURI===NS&&k[0].localName==='svg';}
function styleText(el){var cs=getComputedStyle(el),out='',i;if(el.namespaceURI===NS){for(i=0;i<SVG_PROPS.length;i++)out+=SVG_PROPS[i]+':'+cs.getPropertyValue(SVG_PROPS[i])+';';}else{for(i=0;i<cs.length;i++)out+=cs[i]+':'+cs.getPropertyValue(cs[i])+';';}return out;}
function copyStyles(src,dst){var text=styleText(src);
if(src.tagName==='CANVAS'){var img=document.createElement('img');try{img.src=src.toDataURL('image/png');}catch(e){img.src='';}img.setAttribute('style',text);dst.replaceWith(img);return;}
dst.setAttribute('style',text);dst.removeAttribute('class');
Array.prototype.slice.call(dst.attributes).forEach(function(a){if(/^on/i.test(a.name))dst.removeAttribute(a.name);});
if(src.tagName==='INPUT'||src.tagName==='TEXTAREA'||src.tagName==='SELECT')dst.setAttribute('value',src.value);
if(src.checked)dst.setAttribute('checked','');
var from=Array.prototype.slice.call(src.children),to=Array.prototype.slice.call(dst.children);
for(var i=0;i<from.length&&i<to.length;i++)copyStyles(from[i],to[i]);}
function dropScripts(el){Array.prototype.forEach.call(el.querySelectorAll('script'),function(s){s.remove();});}
function background(){var v=getComputedStyle(document.documentElement).getPropertyValue('--color-background-tertiary').trim();return v||'#ffffff';}
function exportSvg(){if(!vector())return Promise.reject(new Error('这张图不是矢量图，存不了 SVG'));
var src=drawn()[0],svg=src.cloneNode(true);copyStyles(src,svg);dropScripts(svg);
var box=(src.getAttribute('viewBox')||'').split(/[\s,]+/).filter(function(p){return p!=='';}).map(Number);
if(box.length===4&&box.every(function(n){return !isNaN(n);})){svg.setAttribute('width',String(box[2]));svg.setAttribute('height',String(box[3]));}
svg.removeAttribute('style');svg.setAttribute('xmlns',NS);
var r=document.createElementNS(NS,'rect');r.setAttribute('width','100%');r.setAttribute('height','100%');r.setAttribute('fill',background());svg.insertBefore(r,svg.firstChild);
return Promise.resolve('<?xml version="1.0" encoding="UTF-8"?>\n'+new XMLSerializer().serializeToString(svg));}
function exportPicture(scale){var body=document.body,rect=body.getBoundingClientRect(),p=vector()?0:16,bg=background();
var w=Math.ceil(rect.width)+2*p,h=Math.ceil(rect.height)+2*p;
var box=document.createElement('div');box.setAttribute('style',styleText(body)+'margin:0;box-sizing:border-box;width:'+w+'px;height:'+h+'px;border:'+p+'px solid '+bg+';background:'+bg+';');
Array.prototype.forEach.call(body.childNodes,function(n){var c=n.cloneNode(true);box.appendChild(c);if(n.nodeType===1)copyStyles(n,c);});
dropScripts(box);
var xml='<svg xmlns="'+NS+'" width="'+(w*scale)+'" height="'+(h*scale)+'" viewBox="0 0 '+w+' '+h+'"><foreignObject x="0" y="0" width="'+w+'" height="'+h+'">'+new XMLSerializer().serializeToString(box)+'</foreignObject></svg>';
return new Promise(function(resolve,reject){var img=new Image();
img.onload=function(){try{var c=document.createElement('canvas');c.width=w*scale;c.height=h*scale;var g=c.getContext('2d');g.fillStyle=bg;g.fillRect(0,0,c.width,c.height);g.drawImage(img,0,0,c.width,c.height);resolve(c.toDataURL('image/png'));}catch(e){reject(e);}};
img.onerror=function(){reject(new Error('这张图转不成图片'));};
img.src='data:image/svg+xml;charset=utf-8,'+encodeURIComponent(xml);});}
window.kelvaneVector=vector;
window.kelvaneExport=function(format,scale){try{return format==='svg'?exportSvg():exportPicture(scale==null?2:Number(scale));}catch(e){return Promise.reject(e);}};
window.addEventListener('message',function(e){if(e.source!==window.parent)return;var d=e.data;if(!d||!d.kelvaneExport)return;var id=d.kelvaneExport;
window.kelvaneExport(d.format,d.scale).then(function(data){window.parent.postMessage({kelvaneExported:id,data:data,errors:window.__kvErrors.slice(0,5)},'*');},
function(err){window.parent.postMessage({kelvaneExported:id,error:String((err&&err.message)||err)},'*');});});
})();
)js";

// `vexaTheme` from the chat page and the `kelvaneWidgetHeight` reports.
inline constexpr std::string_view kSizeThemeScript = R"js((function(){
if(window.parent!==window)document.documentElement.style.overflow='hidden';
var last=0;
function report(){var h=Math.ceil(document.body.getBoundingClientRect().height);if(h>0&&h!==last){last=h;window.parent.postMessage({kelvaneWidgetHeight:h,vector:window.kelvaneVector()},'*');}}
window.addEventListener('load',report);
if(typeof ResizeObserver!=='undefined')new ResizeObserver(report).observe(document.body);
window.addEventListener('message',function(e){if(e.source!==window.parent)return;var d=e.data;if(!d||(d.vexaTheme!=='dark'&&d.vexaTheme!=='light'))return;
document.documentElement.setAttribute('data-theme',d.vexaTheme);if(typeof window.__vexaSyncChartTheme==='function')window.__vexaSyncChartTheme();setTimeout(report,20);});
report();
})();)js";

}  // namespace vexa::agent::widget
