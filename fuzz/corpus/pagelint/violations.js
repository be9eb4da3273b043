// eval(no) in a comment
var x = new Function('return 1');
var frame = document.createElement('IFRAME');
document.body.innerHTML = '<iframe src="a.html"></iframe>';
var xhr = new XMLHttpRequest(); xhr.open('GET', 'offers.json');
var w = new Worker('w.js');
el.setAttribute('onclick', 'go()');
var s = "don't eval( this";
img.src = 'banner.jpg';
